-- Keys ready for sharding by organization: a distributed engine (Citus) can
-- only enforce a key or a reference between tables on one shard when it
-- includes the column the rows are distributed by. The tenant tables'
-- primary keys become (organization_id, id), and placements reference their
-- item and location by (organization_id, id), which also states that a
-- placement, its item and its location belong to one organization.
--
-- Identifiers stay random UUIDs chosen by the service, and every statement
-- finds a row by its organization and its id, so nothing visible changes.
-- The references keep the NO ACTION behaviour of 0006: deleting an item or a
-- location that still has placements fails rather than cascading past the
-- ledger.

ALTER TABLE item_placements
    DROP CONSTRAINT item_placements_item_id_fkey,
    DROP CONSTRAINT item_placements_location_id_fkey;

ALTER TABLE items
    DROP CONSTRAINT items_pkey,
    ADD CONSTRAINT items_pkey PRIMARY KEY (organization_id, id);
ALTER TABLE storage_locations
    DROP CONSTRAINT storage_locations_pkey,
    ADD CONSTRAINT storage_locations_pkey PRIMARY KEY (organization_id, id);
ALTER TABLE item_placements
    DROP CONSTRAINT item_placements_pkey,
    ADD CONSTRAINT item_placements_pkey PRIMARY KEY (organization_id, id);
ALTER TABLE stock_movements
    DROP CONSTRAINT stock_movements_pkey,
    ADD CONSTRAINT stock_movements_pkey PRIMARY KEY (organization_id, id);

ALTER TABLE item_placements
    ADD CONSTRAINT item_placements_item_id_fkey
        FOREIGN KEY (organization_id, item_id) REFERENCES items (organization_id, id),
    ADD CONSTRAINT item_placements_location_id_fkey
        FOREIGN KEY (organization_id, location_id)
        REFERENCES storage_locations (organization_id, id);
