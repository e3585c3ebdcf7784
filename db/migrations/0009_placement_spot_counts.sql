-- The number of placements of every item at every location, kept by the
-- database beside the per-item numbers of 0008, so that a page of the
-- combined search without filters finds where it starts inside an item
-- without counting the item's placements per location, and inside a
-- location of one item without stepping over its placements one by one.
--
-- The numbers are split by the first six bits of the placement id, the
-- placement's bucket: ids are random, so an item's placements at one
-- location spread evenly over 64 buckets, and as the uuid order compares the
-- first byte first, each bucket is one run of the placements in id order.
-- A page deep inside one location of one item starts reading at its
-- bucket's first id and skips at most that bucket's placements.
--
-- As in 0008 each number is the sum of rows of several stripes (the server
-- process's id modulo 64), written in the transaction of the change: exact
-- in any snapshot, and concurrent changes at one location of one item
-- update different rows. A row may go negative; only the sum has a meaning.
CREATE TABLE placement_spot_counts (
    organization_id uuid     NOT NULL REFERENCES organizations (id) ON DELETE CASCADE,
    item_id         uuid     NOT NULL,
    location_id     uuid     NOT NULL,
    bucket          smallint NOT NULL,
    stripe          smallint NOT NULL,
    placements      bigint   NOT NULL,
    PRIMARY KEY (organization_id, item_id, location_id, bucket, stripe)
);

-- The bucket of a placement id, 0 to 63.
CREATE FUNCTION placement_bucket(id uuid) RETURNS smallint
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
RETURN (get_byte(uuid_send(id), 0) >> 2)::smallint;

-- The smallest id of a bucket: its placements are those from this id up to
-- the next bucket's.
CREATE FUNCTION placement_bucket_start(bucket integer) RETURNS uuid
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
RETURN (lpad(to_hex(bucket * 4), 2, '0') || '000000-0000-0000-0000-000000000000')::uuid;

-- No change to the placements may slip past the triggers between the count
-- below and the new definitions.
LOCK TABLE item_placements IN SHARE ROW EXCLUSIVE MODE;

-- Adds the placements of the statement's transition table, counted per
-- item and per item, location and bucket and multiplied by the sign of the
-- change, to this process's stripe. Rows are written in key order, the
-- per-item ones first, so two statements never wait for each other in a
-- cycle. Removals from an item, a location or an organization that the same
-- statement deleted write no row: their counts go with them (below, and
-- through the reference).
CREATE OR REPLACE FUNCTION placement_counts_apply() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'INSERT' THEN
        INSERT INTO placement_counts AS pc (organization_id, item_id, stripe, placements)
        SELECT organization_id, item_id, pg_backend_pid() % 64, count(*)
          FROM added GROUP BY organization_id, item_id ORDER BY organization_id, item_id
        ON CONFLICT (organization_id, item_id, stripe)
        DO UPDATE SET placements = pc.placements + excluded.placements;
        INSERT INTO placement_spot_counts AS sc
               (organization_id, item_id, location_id, bucket, stripe, placements)
        SELECT organization_id, item_id, location_id, placement_bucket(id),
               pg_backend_pid() % 64, count(*)
          FROM added GROUP BY 1, 2, 3, 4 ORDER BY 1, 2, 3, 4
        ON CONFLICT (organization_id, item_id, location_id, bucket, stripe)
        DO UPDATE SET placements = sc.placements + excluded.placements;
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
        INSERT INTO placement_spot_counts AS sc
               (organization_id, item_id, location_id, bucket, stripe, placements)
        SELECT r.organization_id, r.item_id, r.location_id, placement_bucket(r.id),
               pg_backend_pid() % 64, -count(*)
          FROM removed r
         WHERE EXISTS (SELECT 1 FROM organizations o WHERE o.id = r.organization_id)
           AND EXISTS (SELECT 1 FROM items i
                        WHERE i.organization_id = r.organization_id AND i.id = r.item_id)
           AND EXISTS (SELECT 1 FROM storage_locations sl
                        WHERE sl.organization_id = r.organization_id AND sl.id = r.location_id)
         GROUP BY 1, 2, 3, 4 ORDER BY 1, 2, 3, 4
        ON CONFLICT (organization_id, item_id, location_id, bucket, stripe)
        DO UPDATE SET placements = sc.placements + excluded.placements;
    END IF;
    RETURN NULL;
END
$$;

-- A placement that changes location (a move), item, organization or id
-- leaves one count and joins another, in key order.
CREATE OR REPLACE FUNCTION placement_counts_move() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF OLD.organization_id IS DISTINCT FROM NEW.organization_id
       OR OLD.item_id IS DISTINCT FROM NEW.item_id THEN
        INSERT INTO placement_counts AS pc (organization_id, item_id, stripe, placements)
        SELECT * FROM (VALUES (OLD.organization_id, OLD.item_id, pg_backend_pid() % 64, -1),
                              (NEW.organization_id, NEW.item_id, pg_backend_pid() % 64, 1)) v
         ORDER BY 1, 2
        ON CONFLICT (organization_id, item_id, stripe)
        DO UPDATE SET placements = pc.placements + excluded.placements;
    END IF;
    IF (OLD.organization_id, OLD.item_id, OLD.location_id, placement_bucket(OLD.id))
       IS DISTINCT FROM
       (NEW.organization_id, NEW.item_id, NEW.location_id, placement_bucket(NEW.id)) THEN
        INSERT INTO placement_spot_counts AS sc
               (organization_id, item_id, location_id, bucket, stripe, placements)
        SELECT * FROM (VALUES (OLD.organization_id, OLD.item_id, OLD.location_id,
                               placement_bucket(OLD.id), (pg_backend_pid() % 64)::smallint,
                               -1::bigint),
                              (NEW.organization_id, NEW.item_id, NEW.location_id,
                               placement_bucket(NEW.id), (pg_backend_pid() % 64)::smallint,
                               1::bigint)) v
         ORDER BY 1, 2, 3, 4
        ON CONFLICT (organization_id, item_id, location_id, bucket, stripe)
        DO UPDATE SET placements = sc.placements + excluded.placements;
    END IF;
    RETURN NULL;
END
$$;

CREATE OR REPLACE FUNCTION placement_counts_clear() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM placement_counts;
    DELETE FROM placement_spot_counts;
    RETURN NULL;
END
$$;

-- A deleted item or location has no placements left (the references from
-- its placements refuse its deletion otherwise, and hold off new ones while
-- it runs), so its rows, whose sums are 0, go with it.
CREATE OR REPLACE FUNCTION placement_counts_forget_item() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM placement_counts pc
     USING gone g
     WHERE pc.organization_id = g.organization_id AND pc.item_id = g.id;
    DELETE FROM placement_spot_counts sc
     USING gone g
     WHERE sc.organization_id = g.organization_id AND sc.item_id = g.id;
    RETURN NULL;
END
$$;

-- Spot rows are keyed by item first: the location's rows are found through
-- this index.
CREATE INDEX placement_spot_counts_location_idx
    ON placement_spot_counts (organization_id, location_id);

CREATE FUNCTION placement_counts_forget_location() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM placement_spot_counts sc
     USING gone g
     WHERE sc.organization_id = g.organization_id AND sc.location_id = g.id;
    RETURN NULL;
END
$$;

DROP TRIGGER placement_counts_update ON item_placements;
CREATE TRIGGER placement_counts_update
    AFTER UPDATE OF organization_id, item_id, location_id, id ON item_placements
    FOR EACH ROW
    WHEN (OLD.organization_id IS DISTINCT FROM NEW.organization_id
          OR OLD.item_id IS DISTINCT FROM NEW.item_id
          OR OLD.location_id IS DISTINCT FROM NEW.location_id
          OR OLD.id IS DISTINCT FROM NEW.id)
    EXECUTE FUNCTION placement_counts_move();
CREATE TRIGGER placement_counts_location_delete
    AFTER DELETE ON storage_locations REFERENCING OLD TABLE AS gone
    FOR EACH STATEMENT EXECUTE FUNCTION placement_counts_forget_location();

-- The placements already stored, in stripe 0.
INSERT INTO placement_spot_counts
       (organization_id, item_id, location_id, bucket, stripe, placements)
SELECT organization_id, item_id, location_id, placement_bucket(id), 0, count(*)
  FROM item_placements
 GROUP BY 1, 2, 3, 4;
