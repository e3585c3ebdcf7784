-- The lists end their order with the id, so that rows equal in every other
-- key still come in one order, and so that a list can be read in parts, each
-- continuing after the last row of the part before. The placement lists of an
-- item or a location get the id in their indexes; the organization's whole
-- placement list, read by its export, gets an index of its own. The lists by
-- name keep their index on the name's first 512 characters: it bounds each
-- part's scan, and rows sharing those characters are few.
DROP INDEX item_placements_org_item_created_idx;
CREATE INDEX item_placements_org_item_created_idx
    ON item_placements (organization_id, item_id, created_at DESC, id DESC);
DROP INDEX item_placements_org_location_created_idx;
CREATE INDEX item_placements_org_location_created_idx
    ON item_placements (organization_id, location_id, created_at DESC, id DESC);
CREATE INDEX item_placements_org_created_idx
    ON item_placements (organization_id, created_at DESC, id DESC);
