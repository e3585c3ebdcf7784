-- The number of placements of every item, kept up to date by the database
-- itself, so that the combined search without filters knows its exact
-- number of matches, and which items a deep page starts in, without reading
-- every placement of the organization; and an index that pages within an
-- item.
--
-- A placement always belongs to the organization of its item and of its
-- location (the references of 0007), so without filters the matches of an
-- organization are exactly its placements, and those of an item its own.
--
-- Each item's number is the sum of several rows, one per stripe. A change
-- adds its difference to the row of the stripe of the server process that
-- runs it, in the same transaction as the change: the sums are exact in any
-- snapshot, and concurrent changes of one item's placements from different
-- connections update different rows instead of queuing on one (a single row
-- per item, or per organization, would make every place-item of that item
-- wait for the previous one to commit). A stripe's own row may go negative;
-- only the sum has a meaning.
CREATE TABLE placement_counts (
    organization_id uuid    NOT NULL REFERENCES organizations (id) ON DELETE CASCADE,
    item_id         uuid    NOT NULL,
    stripe          integer NOT NULL,
    placements      bigint  NOT NULL,
    PRIMARY KEY (organization_id, item_id, stripe)
);

-- Adds the placements of the statement's transition table `changed`,
-- counted per organization and item and multiplied by `sign`, to this
-- process's stripe. Rows are written in key order, so two statements that
-- touch several items never wait for each other in a cycle. Removals from an
-- item or an organization that the same statement deleted write no row:
-- their counts go with them (below, and through the reference).
CREATE FUNCTION placement_counts_apply() RETURNS trigger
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

-- A placement that changes item or organization (no statement of the
-- service does; a move changes only the location) leaves one count and
-- joins another.
CREATE FUNCTION placement_counts_move() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO placement_counts AS pc (organization_id, item_id, stripe, placements)
    VALUES (OLD.organization_id, OLD.item_id, pg_backend_pid() % 64, -1),
           (NEW.organization_id, NEW.item_id, pg_backend_pid() % 64, 1)
    ON CONFLICT (organization_id, item_id, stripe)
    DO UPDATE SET placements = pc.placements + excluded.placements;
    RETURN NULL;
END
$$;

CREATE FUNCTION placement_counts_clear() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM placement_counts;
    RETURN NULL;
END
$$;

-- A deleted item has no placements left (the reference from its placements
-- refuses its deletion otherwise, and holds off new ones while it runs), so
-- its rows, whose sum is 0, go with it.
CREATE FUNCTION placement_counts_forget_item() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM placement_counts pc
     USING gone g
     WHERE pc.organization_id = g.organization_id AND pc.item_id = g.id;
    RETURN NULL;
END
$$;

-- The placements of one item at one location in id order: the search
-- counts an item's placements per location from it without reading the
-- rows, and reads a page of them from the position it starts at.
CREATE INDEX item_placements_org_item_location_idx
    ON item_placements (organization_id, item_id, location_id, id);

-- No change to the placements may slip past the triggers between the count
-- below and their creation.
LOCK TABLE item_placements IN SHARE ROW EXCLUSIVE MODE;

CREATE TRIGGER placement_counts_insert
    AFTER INSERT ON item_placements REFERENCING NEW TABLE AS added
    FOR EACH STATEMENT EXECUTE FUNCTION placement_counts_apply();
CREATE TRIGGER placement_counts_delete
    AFTER DELETE ON item_placements REFERENCING OLD TABLE AS removed
    FOR EACH STATEMENT EXECUTE FUNCTION placement_counts_apply();
CREATE TRIGGER placement_counts_update
    AFTER UPDATE OF organization_id, item_id ON item_placements
    FOR EACH ROW
    WHEN (OLD.organization_id IS DISTINCT FROM NEW.organization_id
          OR OLD.item_id IS DISTINCT FROM NEW.item_id)
    EXECUTE FUNCTION placement_counts_move();
CREATE TRIGGER placement_counts_truncate
    AFTER TRUNCATE ON item_placements
    FOR EACH STATEMENT EXECUTE FUNCTION placement_counts_clear();
CREATE TRIGGER placement_counts_item_delete
    AFTER DELETE ON items REFERENCING OLD TABLE AS gone
    FOR EACH STATEMENT EXECUTE FUNCTION placement_counts_forget_item();

-- The placements already stored, in stripe 0.
INSERT INTO placement_counts (organization_id, item_id, stripe, placements)
SELECT organization_id, item_id, 0, count(*)
  FROM item_placements
 GROUP BY organization_id, item_id;
