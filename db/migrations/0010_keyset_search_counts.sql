-- The combined search and the history page by keyset: a page continues after
-- the last row of the one before, read straight from the indexes, so the
-- numbers of placements per item, location and bucket of ids (0009) no longer
-- pay for themselves; they cost every change of a placement a second row
-- written beside it. The per-item numbers of 0008 stay: they give the exact
-- number of an organization's placements, and which item a numbered page
-- starts in, without reading the placements.
--
-- The history's exact number of entries comes from a number kept the same
-- way: per organization, as the sum of one row per stripe (the server
-- process's id modulo 64), written by the insert of the entries in its own
-- transaction, so it is exact in any snapshot and concurrent changes from
-- different connections update different rows. Entries are only ever
-- inserted (0006), and an organization's deletion removes its rows with it.

-- No change to the placements or the ledger may slip past the triggers
-- between the redefinitions and the count below.
LOCK TABLE item_placements IN SHARE ROW EXCLUSIVE MODE;
LOCK TABLE stock_movements IN SHARE ROW EXCLUSIVE MODE;

DROP TRIGGER placement_counts_location_delete ON storage_locations;
DROP FUNCTION placement_counts_forget_location();

-- The per-item count of 0008 again, without the spot rows.
CREATE OR REPLACE FUNCTION placement_counts_apply() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'INSERT' THEN
        INSERT INTO placement_counts AS pc (organization_id, item_id, stripe, placements)
        SELECT organization_id, item_id, pg_backend_pid() % 64, count(*)
          FROM added GROUP BY organization_id, item_id ORDER BY organization_id, item_id
        ON CONFLICT (organization_id, item_id, stripe)
        DO UPDATE SET placements = pc.placements + excluded.placements;
    ELSE
        INSERT INTO placement_counts AS pc (organization_id, item_id, stripe, placements)
        SELECT r.organization_id, r.item_id, pg_backend_pid() % 64, -count(*)
          FROM removed r
         WHERE EXISTS (SELECT 1 FROM organizations o WHERE o.id = r.organization_id)
           AND EXISTS (SELECT 1 FROM items i
                        WHERE i.organization_id = r.organization_id AND i.id = r.item_id)
         GROUP BY r.organization_id, r.item_id ORDER BY r.organization_id, r.item_id
        ON CONFLICT (organization_id, item_id, stripe)
        DO UPDATE SET placements = pc.placements + excluded.placements;
    END IF;
    RETURN NULL;
END
$$;

CREATE OR REPLACE FUNCTION placement_counts_move() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO placement_counts AS pc (organization_id, item_id, stripe, placements)
    SELECT * FROM (VALUES (OLD.organization_id, OLD.item_id, pg_backend_pid() % 64, -1),
                          (NEW.organization_id, NEW.item_id, pg_backend_pid() % 64, 1)) v
     ORDER BY 1, 2
    ON CONFLICT (organization_id, item_id, stripe)
    DO UPDATE SET placements = pc.placements + excluded.placements;
    RETURN NULL;
END
$$;

CREATE OR REPLACE FUNCTION placement_counts_clear() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM placement_counts;
    RETURN NULL;
END
$$;

CREATE OR REPLACE FUNCTION placement_counts_forget_item() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM placement_counts pc
     USING gone g
     WHERE pc.organization_id = g.organization_id AND pc.item_id = g.id;
    RETURN NULL;
END
$$;

-- Only a change of item or organization moves a placement between counts
-- again; a move between locations (the service's only update of those
-- columns but the quantity) fires nothing.
DROP TRIGGER placement_counts_update ON item_placements;
CREATE TRIGGER placement_counts_update
    AFTER UPDATE OF organization_id, item_id ON item_placements
    FOR EACH ROW
    WHEN (OLD.organization_id IS DISTINCT FROM NEW.organization_id
          OR OLD.item_id IS DISTINCT FROM NEW.item_id)
    EXECUTE FUNCTION placement_counts_move();

DROP TABLE placement_spot_counts;
DROP FUNCTION placement_bucket_start(integer);
DROP FUNCTION placement_bucket(uuid);

CREATE TABLE stock_movement_counts (
    organization_id uuid    NOT NULL REFERENCES organizations (id) ON DELETE CASCADE,
    stripe          integer NOT NULL,
    movements       bigint  NOT NULL,
    PRIMARY KEY (organization_id, stripe)
);

-- Adds the entries of the statement's transition table to this process's
-- stripe, organizations in key order so that two statements never wait for
-- each other in a cycle.
CREATE FUNCTION stock_movement_counts_apply() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO stock_movement_counts AS mc (organization_id, stripe, movements)
    SELECT organization_id, pg_backend_pid() % 64, count(*)
      FROM added GROUP BY organization_id ORDER BY organization_id
    ON CONFLICT (organization_id, stripe)
    DO UPDATE SET movements = mc.movements + excluded.movements;
    RETURN NULL;
END
$$;

CREATE TRIGGER stock_movement_counts_insert
    AFTER INSERT ON stock_movements REFERENCING NEW TABLE AS added
    FOR EACH STATEMENT EXECUTE FUNCTION stock_movement_counts_apply();

-- The entries already stored, in stripe 0.
INSERT INTO stock_movement_counts (organization_id, stripe, movements)
SELECT organization_id, 0, count(*)
  FROM stock_movements
 GROUP BY organization_id;
