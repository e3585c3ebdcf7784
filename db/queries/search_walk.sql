-- The combined search from its start, or after the row a cursor names, for
-- any filters; and, without filters, a numbered page: one page of matches in
-- the search's order, at most $taken rows, each with the number of every
-- match, in one statement whose work grows with the page, not its depth.
--
-- The order is by item name, location name, placement id; names order by
-- their first 512 characters, then in full (the form the name indexes serve).
-- A cursor names the key of the row it follows: $item_name, $location_name,
-- $placement_id. Items are read in name order from there; each gives at most
-- as many of its placements after the cursor as the page can still take, in
-- order, and the rows of items that share a name are merged by that order, so
-- reading stops once the page is full. An item of few placements reads them
-- all through its placement index and sorts them; one of many reads the
-- locations in name order and, for each, its placements there in id order
-- from the index, so it reads no more than it returns.
--
-- A numbered page ($skipped rows before it) starts after the row at its
-- position, found without reading the rows before it one by one: the
-- numbers of placements the database keeps per item (placement_counts) give
-- the item name that row is in and its place among that name's rows; that
-- name's placements counted per location from the placement index (no row
-- is read), each count stopping once it passes that place, give its
-- location name and its place among that spot's placements, which the index
-- gives in id order. So a page reads at most twice the index entries before
-- it within its item name, and none of other names.
--
-- Lines marked "--if name" are kept only for the filters, the cursor or the
-- numbered page named ("positioned" for either); "--if !name" only without.
-- The outer join keeps one row with the count when the page is empty.
WITH cursor_row AS MATERIALIZED (  --if cursor
  SELECT $item_name::text AS item_name, $location_name::text AS location_name,  --if cursor
    $placement_id::uuid AS placement_id  --if cursor
)  --if cursor
WITH groups AS MATERIALIZED (  --if numbered
  SELECT left(i.name, 512) AS name_prefix, i.name, array_agg(i.id) AS item_ids,  --if numbered
    sum(c.placements)::bigint AS placements  --if numbered
  FROM (  --if numbered
    SELECT pc.item_id, sum(pc.placements) AS placements  --if numbered
    FROM placement_counts pc  --if numbered
    WHERE pc.organization_id = $org  --if numbered
    GROUP BY pc.item_id  --if numbered
    HAVING sum(pc.placements) > 0  --if numbered
  ) c  --if numbered
  JOIN items i ON i.organization_id = $org AND i.id = c.item_id  --if numbered
  GROUP BY 1, 2  --if numbered
), started_group AS MATERIALIZED (  --if numbered
  SELECT name, item_ids, $skipped::bigint - 1 - placements_before AS place  --if numbered
  FROM (  --if numbered
    SELECT name_prefix, name, item_ids, placements,  --if numbered
      (sum(placements) OVER (ORDER BY name_prefix, name))::bigint - placements AS placements_before  --if numbered
    FROM groups  --if numbered
  ) g  --if numbered
  WHERE placements_before + placements >= $skipped::bigint  --if numbered
  ORDER BY name_prefix, name  --if numbered
  LIMIT 1  --if numbered
), spots AS MATERIALIZED (  --if numbered
  SELECT left(sl.name, 512) AS name_prefix, sl.name, sum(c.placements)::bigint AS placements,  --if numbered
    array_agg(gi.item_id) AS item_ids, array_agg(sl.id) AS location_ids  --if numbered
  FROM started_group g  --if numbered
  CROSS JOIN LATERAL unnest(g.item_ids) AS gi(item_id)  --if numbered
  CROSS JOIN storage_locations sl  --if numbered
  CROSS JOIN LATERAL (  --if numbered
    SELECT count(*) AS placements  --if numbered
    FROM (  --if numbered
      SELECT FROM item_placements p  --if numbered
      WHERE p.organization_id = $org AND p.item_id = gi.item_id AND p.location_id = sl.id  --if numbered
      LIMIT g.place + 1  --if numbered
    ) x  --if numbered
  ) c  --if numbered
  WHERE sl.organization_id = $org  --if numbered
  AND c.placements > 0  --if numbered
  GROUP BY 1, 2  --if numbered
), started_spot AS MATERIALIZED (  --if numbered
  SELECT s.name, s.item_ids, s.location_ids, g.place - s.placements_before AS place  --if numbered
  FROM started_group g  --if numbered
  CROSS JOIN LATERAL (  --if numbered
    SELECT name_prefix, name, item_ids, location_ids, placements,  --if numbered
      (sum(placements) OVER (ORDER BY name_prefix, name))::bigint - placements AS placements_before  --if numbered
    FROM spots  --if numbered
  ) s  --if numbered
  WHERE s.placements_before + s.placements > g.place  --if numbered
  ORDER BY s.name_prefix, s.name  --if numbered
  LIMIT 1  --if numbered
), cursor_row AS MATERIALIZED (  --if numbered
  SELECT g.name AS item_name, s.name AS location_name, x.id AS placement_id  --if numbered
  FROM started_group g  --if numbered
  CROSS JOIN started_spot s  --if numbered
  CROSS JOIN LATERAL (  --if numbered
    (  --if numbered
      SELECT p.id FROM item_placements p  --if numbered
      WHERE cardinality(s.item_ids) = 1  --if numbered
      AND p.organization_id = $org AND p.item_id = s.item_ids[1] AND p.location_id = s.location_ids[1]  --if numbered
      ORDER BY p.id OFFSET s.place LIMIT 1  --if numbered
    )  --if numbered
    UNION ALL  --if numbered
    (  --if numbered
      SELECT p.id FROM unnest(s.item_ids, s.location_ids) AS pair(item_id, location_id)  --if numbered
      CROSS JOIN LATERAL (  --if numbered
        SELECT p.id FROM item_placements p  --if numbered
        WHERE p.organization_id = $org AND p.item_id = pair.item_id AND p.location_id = pair.location_id  --if numbered
        ORDER BY p.id LIMIT s.place + 1  --if numbered
      ) p  --if numbered
      WHERE cardinality(s.item_ids) > 1  --if numbered
      ORDER BY p.id OFFSET s.place LIMIT 1  --if numbered
    )  --if numbered
  ) x  --if numbered
)  --if numbered
SELECT
  w.item_id, w.item_organization_id, w.item_name, w.description, w.category, w.item_created_at,
  w.location_id, w.location_organization_id, w.parent_id, w.location_name, w.address, w.type,
  w.coordinates, w.location_created_at, w.quantity, t.total_count, w.placement_id
FROM (
  SELECT coalesce(sum(pc.placements), 0)::bigint AS total_count  --if !filtered
  FROM placement_counts pc  --if !filtered
  WHERE pc.organization_id = $org  --if !filtered
  SELECT count(*) AS total_count  --if filtered
  FROM items i  --if filtered
  JOIN item_placements ip ON ip.organization_id = $org AND ip.item_id = i.id  --if filtered
  JOIN storage_locations sl ON sl.organization_id = $org AND sl.id = ip.location_id  --if filtered
  WHERE i.organization_id = $org  --if filtered
  AND (i.name ILIKE $text OR i.description ILIKE $text)  --if text
  AND i.category = $category  --if category
  AND sl.address ILIKE $address  --if address
) t
LEFT JOIN LATERAL (
  SELECT
    i.id AS item_id, i.organization_id AS item_organization_id, i.name AS item_name,
    i.description, i.category, i.created_at AS item_created_at,
    m.id AS location_id, m.organization_id AS location_organization_id, m.parent_id,
    m.name AS location_name, m.address, m.type, m.coordinates, m.created_at AS location_created_at,
    m.quantity, m.placement_id, i.name_prefix AS item_prefix, m.name_prefix AS location_prefix
  FROM (
    SELECT i.*, left(i.name, 512) AS name_prefix,
      (SELECT coalesce(sum(pc.placements), 0) FROM placement_counts pc
        WHERE pc.organization_id = $org AND pc.item_id = i.id) AS placements
    FROM items i
    WHERE i.organization_id = $org
    AND (left(i.name, 512), i.name) >= (left((SELECT item_name FROM cursor_row), 512), (SELECT item_name FROM cursor_row))  --if positioned
    AND (i.name ILIKE $text OR i.description ILIKE $text)  --if text
    AND i.category = $category  --if category
    ORDER BY left(i.name, 512), i.name
  ) i
  CROSS JOIN LATERAL (
    (
      SELECT sl.*, left(sl.name, 512) AS name_prefix, p.id AS placement_id, p.quantity
      FROM item_placements p
      JOIN storage_locations sl ON sl.organization_id = $org AND sl.id = p.location_id
      WHERE i.placements <= 10000
      AND p.organization_id = $org
      AND p.item_id = i.id
      AND (i.name_prefix, i.name, left(sl.name, 512), sl.name, p.id)  --if positioned
        > (left((SELECT item_name FROM cursor_row), 512), (SELECT item_name FROM cursor_row), left((SELECT location_name FROM cursor_row), 512), (SELECT location_name FROM cursor_row), (SELECT placement_id FROM cursor_row))  --if positioned
      AND sl.address ILIKE $address  --if address
      ORDER BY left(sl.name, 512), sl.name, p.id
      LIMIT $taken::bigint
    )
    UNION ALL
    (
      SELECT
        sl.id, sl.organization_id, sl.parent_id, sl.name, sl.address, sl.type, sl.coordinates,
        sl.created_at, sl.name_prefix, p.id, p.quantity
      FROM (
        SELECT sl.*, left(sl.name, 512) AS name_prefix,
          false AS at_cursor  --if !positioned
          (i.name_prefix, i.name, left(sl.name, 512), sl.name)  --if positioned
            = (left((SELECT item_name FROM cursor_row), 512), (SELECT item_name FROM cursor_row), left((SELECT location_name FROM cursor_row), 512), (SELECT location_name FROM cursor_row)) AS at_cursor  --if positioned
        FROM storage_locations sl
        WHERE i.placements > 10000
        AND sl.organization_id = $org
        AND (i.name_prefix, i.name, left(sl.name, 512), sl.name)  --if positioned
          >= (left((SELECT item_name FROM cursor_row), 512), (SELECT item_name FROM cursor_row), left((SELECT location_name FROM cursor_row), 512), (SELECT location_name FROM cursor_row))  --if positioned
        AND sl.address ILIKE $address  --if address
        ORDER BY left(sl.name, 512), sl.name
      ) sl
      CROSS JOIN LATERAL (
        SELECT p.id, p.quantity
        FROM item_placements p
        WHERE p.organization_id = $org
        AND p.item_id = i.id
        AND p.location_id = sl.id
        AND p.id >= CASE WHEN sl.at_cursor THEN (SELECT placement_id FROM cursor_row) ELSE '00000000-0000-0000-0000-000000000000'::uuid END  --if positioned
        AND NOT (sl.at_cursor AND p.id = (SELECT placement_id FROM cursor_row))  --if positioned
        ORDER BY p.id
        LIMIT $taken::bigint
      ) p
      ORDER BY sl.name_prefix, sl.name, p.id
      LIMIT $taken::bigint
    )
  ) m
  ORDER BY i.name_prefix, i.name, m.name_prefix, m.name, m.placement_id
  LIMIT $taken::bigint
) w ON true
ORDER BY w.item_prefix, w.item_name, w.location_prefix, w.location_name, w.placement_id
