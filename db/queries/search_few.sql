-- The combined search with filters when few placements match: at most 1001
-- matches are read, straight through the indexes from the side a filter
-- narrows (the items for a text or category filter, else the locations);
-- when no more than 1000 match, the page is cut from them in the search's
-- order, numbered ($skipped rows before it) or after the row a cursor names
-- ($item_name, $location_name, $placement_id), and the exact count rides
-- along in every row. Past 1000 only the count comes back, as 1001, beside a
-- row of NULLs; the outer join keeps that row, or the count of an empty page.
-- The lateral subqueries keep the planner, even with a generic plan, from
-- scanning every placement of the organization.
--
-- Lines marked "--if name" are kept only for the filters, the side or the
-- cursor named; "--if !name" only without.
WITH matches AS MATERIALIZED (
  SELECT
    i.id AS item_id, i.organization_id AS item_organization_id, i.name AS item_name,
    i.description, i.category, i.created_at AS item_created_at,
    sl.id AS location_id, sl.organization_id AS location_organization_id, sl.parent_id,
    sl.name AS location_name, sl.address, sl.type, sl.coordinates,
    sl.created_at AS location_created_at, ip.quantity, ip.id AS placement_id
  FROM items i  --if by_items
  CROSS JOIN LATERAL (  --if by_items
    SELECT p.id, p.location_id, p.quantity FROM item_placements p  --if by_items
    WHERE p.organization_id = $org AND p.item_id = i.id OFFSET 0  --if by_items
  ) ip  --if by_items
  JOIN storage_locations sl ON sl.organization_id = $org AND sl.id = ip.location_id  --if by_items
  FROM storage_locations sl  --if !by_items
  CROSS JOIN LATERAL (  --if !by_items
    SELECT p.id, p.item_id, p.quantity FROM item_placements p  --if !by_items
    WHERE p.organization_id = $org AND p.location_id = sl.id OFFSET 0  --if !by_items
  ) ip  --if !by_items
  JOIN items i ON i.organization_id = $org AND i.id = ip.item_id  --if !by_items
  WHERE i.organization_id = $org
  AND sl.organization_id = $org
  AND (i.name ILIKE $text OR i.description ILIKE $text)  --if text
  AND i.category = $category  --if category
  AND sl.address ILIKE $address  --if address
  LIMIT 1001
), total AS (
  SELECT count(*) AS n FROM matches
)
SELECT
  m.item_id, m.item_organization_id, m.item_name, m.description, m.category, m.item_created_at,
  m.location_id, m.location_organization_id, m.parent_id, m.location_name, m.address, m.type,
  m.coordinates, m.location_created_at, m.quantity, total.n, m.placement_id
FROM total
LEFT JOIN LATERAL (
  SELECT * FROM matches
  WHERE total.n <= 1000
  AND (left(item_name, 512), item_name, left(location_name, 512), location_name, placement_id)  --if cursor
    > (left($item_name, 512), $item_name, left($location_name, 512), $location_name, $placement_id::uuid)  --if cursor
  ORDER BY left(item_name, 512), item_name, left(location_name, 512), location_name, placement_id
  OFFSET $skipped::bigint  --if !cursor
  LIMIT $taken::bigint
) m ON true
ORDER BY left(m.item_name, 512), m.item_name, left(m.location_name, 512), m.location_name, m.placement_id
