-- The combined search with filters when many placements match: one numbered
-- page ($skipped rows before it, at most $taken rows), each row with the
-- number of every match, without sorting every match.
--
-- Items are ranked by name and locations by name (equal names share a
-- rank), so the order by item name, location name and placement id becomes
-- an order by the two ranks and the id. Matches are counted per item, then
-- per item rank; running sums over those few groups give the count and tell
-- which groups hold the page's positions, and only the placements of those
-- groups are read and numbered. The filters of the items sit in the ranking
-- of the items, the address filter in the ranking of the locations and in
-- the count. Without a filter on the items the matches are first counted per
-- item id over the placements: the one step whose work grows with the
-- matches, and grouped by a column of the placements it runs in parallel
-- workers. With one (a text filter usually keeps few items), the kept items
-- are read first and only their placements reached through the index.
--
-- Lines marked "--if name" are kept only for the filters or the side named;
-- "--if !name" only without.
WITH ranked_items AS NOT MATERIALIZED (
  SELECT i.id, rank() OVER (ORDER BY left(i.name, 512), i.name) AS item_rank
  FROM items i
  WHERE i.organization_id = $org
  AND (i.name ILIKE $text OR i.description ILIKE $text)  --if text
  AND i.category = $category  --if category
), ranked_locations AS NOT MATERIALIZED (
  SELECT sl.id, rank() OVER (ORDER BY left(sl.name, 512), sl.name) AS location_rank
  FROM storage_locations sl
  WHERE sl.organization_id = $org
  AND sl.address ILIKE $address  --if address
), item_counts AS (  --if !by_items
  SELECT ip.item_id, count(*) AS matches  --if !by_items
  FROM items i  --if !by_items
  JOIN item_placements ip ON i.id = ip.item_id  --if !by_items
  JOIN storage_locations sl ON ip.location_id = sl.id  --if !by_items
  WHERE i.organization_id = $org  --if !by_items
  AND ip.organization_id = $org  --if !by_items
  AND sl.organization_id = $org  --if !by_items
  AND sl.address ILIKE $address  --if !by_items address
  GROUP BY ip.item_id  --if !by_items
), item_groups AS (  --if !by_items
  SELECT ri.item_rank, sum(ic.matches)::bigint AS matches  --if !by_items
  FROM item_counts ic  --if !by_items
  JOIN ranked_items ri ON ri.id = ic.item_id  --if !by_items
  GROUP BY ri.item_rank  --if !by_items
), item_groups AS (  --if by_items
  SELECT ri.item_rank, count(*) AS matches  --if by_items
  FROM ranked_items ri  --if by_items
  JOIN item_placements ip ON ip.organization_id = $org AND ip.item_id = ri.id  --if by_items
  JOIN ranked_locations rl ON rl.id = ip.location_id  --if by_items
  GROUP BY ri.item_rank  --if by_items
), counted AS (
  SELECT item_rank, matches,
    sum(matches) OVER (ORDER BY item_rank) - matches AS matches_before,
    sum(matches) OVER () AS total_count
  FROM item_groups
), chosen AS (
  SELECT item_rank, matches_before, total_count
  FROM counted
  WHERE matches_before + matches > $skipped::bigint
  AND matches_before - $skipped::bigint < $taken::bigint
), page AS (
  SELECT ip.id AS placement_id, ip.item_id, ip.location_id, ip.quantity, c.item_rank,
    rl.location_rank, c.total_count,
    c.matches_before + row_number() OVER (PARTITION BY c.item_rank ORDER BY rl.location_rank, ip.id) AS row_position
  FROM chosen c
  JOIN ranked_items ri ON ri.item_rank = c.item_rank
  JOIN item_placements ip ON ip.organization_id = $org AND ip.item_id = ri.id
  JOIN ranked_locations rl ON rl.id = ip.location_id
)
SELECT
  i.id, i.organization_id, i.name, i.description, i.category, i.created_at,
  sl.id, sl.organization_id, sl.parent_id, sl.name, sl.address, sl.type, sl.coordinates,
  sl.created_at, page.quantity, page.total_count::bigint, page.placement_id
FROM page
JOIN items i ON i.organization_id = $org AND i.id = page.item_id
JOIN storage_locations sl ON sl.organization_id = $org AND sl.id = page.location_id
WHERE page.row_position > $skipped::bigint
AND page.row_position - $skipped::bigint <= $taken::bigint
ORDER BY page.item_rank, page.location_rank, page.placement_id
