-- The stock ledger: one row for every change of a placement's stock, written
-- by the same statement as the change itself. Rows name the placement, the
-- item and the locations only by value, so the history outlives what it
-- describes; deleting an organization removes its history with it.
--
-- id is a sequence number: it is drawn when the row is inserted, after the
-- change has locked its placement, so for one placement it grows in the order
-- of the changes and breaks ties between equal times. created_at is read at
-- the same moment (clock_timestamp(), not the transaction's start), for the
-- same reason.
CREATE TABLE stock_movements (
    id               bigint      GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    organization_id  uuid        NOT NULL REFERENCES organizations (id) ON DELETE CASCADE,
    placement_id     uuid        NOT NULL,
    item_id          uuid        NOT NULL,
    kind             text        NOT NULL,
    from_location_id uuid,
    to_location_id   uuid,
    quantity_before  bigint,
    quantity_after   bigint,
    user_id          uuid        NOT NULL,
    user_email       text        NOT NULL,
    created_at       timestamptz NOT NULL DEFAULT clock_timestamp(),
    -- The shape of each kind: placed has no before, removed no after, a
    -- re-count stays where it is, a move keeps its quantity.
    CONSTRAINT stock_movements_kind_shape CHECK (
        (kind = 'placed' AND from_location_id IS NULL AND to_location_id IS NOT NULL
            AND quantity_before IS NULL AND quantity_after IS NOT NULL)
     OR (kind = 'moved' AND from_location_id IS NOT NULL AND to_location_id IS NOT NULL
            AND quantity_before IS NOT NULL AND quantity_after = quantity_before)
     OR (kind = 'recounted' AND from_location_id IS NOT NULL
            AND to_location_id = from_location_id
            AND quantity_before IS NOT NULL AND quantity_after IS NOT NULL)
     OR (kind = 'removed' AND from_location_id IS NOT NULL AND to_location_id IS NULL
            AND quantity_before IS NOT NULL AND quantity_after IS NULL)
    )
);

-- The history reads newest first within one organization, optionally narrowed
-- to one item, one placement or one location (as the origin or as the
-- destination, hence two indexes), and to a time range.
CREATE INDEX stock_movements_org_created_idx
    ON stock_movements (organization_id, created_at DESC, id DESC);
CREATE INDEX stock_movements_org_item_created_idx
    ON stock_movements (organization_id, item_id, created_at DESC, id DESC);
CREATE INDEX stock_movements_org_placement_created_idx
    ON stock_movements (organization_id, placement_id, created_at DESC, id DESC);
CREATE INDEX stock_movements_org_from_created_idx
    ON stock_movements (organization_id, from_location_id, created_at DESC, id DESC);
CREATE INDEX stock_movements_org_to_created_idx
    ON stock_movements (organization_id, to_location_id, created_at DESC, id DESC);

-- Rows are only ever inserted. A trigger rather than REVOKE: privileges do not
-- bind the owning role or a superuser, and the cluster set-up grants UPDATE and
-- DELETE on every table to the service's role after each migration run. The
-- one deletion allowed is the cascade of the organization's own deletion, seen
-- by the organization row being gone already.
CREATE FUNCTION stock_movements_append_only() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'DELETE' THEN
        IF NOT EXISTS (SELECT 1 FROM organizations WHERE id = OLD.organization_id) THEN
            RETURN OLD;
        END IF;
    END IF;
    RAISE EXCEPTION 'stock_movements rows are append-only (% refused)', TG_OP
        USING ERRCODE = 'insufficient_privilege';
END
$$;

CREATE TRIGGER stock_movements_no_update
    BEFORE UPDATE ON stock_movements
    FOR EACH STATEMENT EXECUTE FUNCTION stock_movements_append_only();
CREATE TRIGGER stock_movements_no_delete
    BEFORE DELETE ON stock_movements
    FOR EACH ROW EXECUTE FUNCTION stock_movements_append_only();
CREATE TRIGGER stock_movements_no_truncate
    BEFORE TRUNCATE ON stock_movements
    FOR EACH STATEMENT EXECUTE FUNCTION stock_movements_append_only();

-- Deleting an item or a location removes its placements in the same
-- statement that records them as removed. The references from placements to
-- items and locations therefore no longer cascade: a placement that a
-- concurrent request added after that statement began would be removed by the
-- cascade without its ledger row; without the cascade the delete fails
-- instead and nothing goes unrecorded. (An organization's deletion still
-- removes its placements through their own organization reference.)
ALTER TABLE item_placements
    DROP CONSTRAINT item_placements_item_id_fkey,
    ADD CONSTRAINT item_placements_item_id_fkey
        FOREIGN KEY (item_id) REFERENCES items (id),
    DROP CONSTRAINT item_placements_location_id_fkey,
    ADD CONSTRAINT item_placements_location_id_fkey
        FOREIGN KEY (location_id) REFERENCES storage_locations (id);
