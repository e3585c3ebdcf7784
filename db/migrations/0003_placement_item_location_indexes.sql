-- Placements by item and by location alone. The combined stock search joins
-- placements to the items and locations of an organization without
-- filtering on the placement's own organization, so the (organization_id,
-- ...) indexes cannot serve it; these let a search that matches few items
-- or locations read only their placements, and let the cascading delete of an
-- item or a location find its placements without scanning the table.
CREATE INDEX item_placements_item_idx ON item_placements (item_id);
CREATE INDEX item_placements_location_idx ON item_placements (location_id);
