-- A location ($root) and everything under it, level by level down to
-- $levels levels, the first $limit rows. A row that names the root as its
-- child again is not followed, so a loop of parents ends there.
WITH RECURSIVE tree AS (
  SELECT id, organization_id, parent_id, name, address, type, coordinates, created_at, 1 AS level
  FROM storage_locations
  WHERE id = $root AND organization_id = $org
  UNION ALL
  SELECT l.id, l.organization_id, l.parent_id, l.name, l.address, l.type, l.coordinates, l.created_at,
         t.level + 1
  FROM storage_locations l
  JOIN tree t ON l.parent_id = t.id AND l.organization_id = $org
  WHERE t.level < $levels AND l.id <> $root
)
SELECT id, organization_id, parent_id, name, address, type, coordinates, created_at
FROM tree
LIMIT $limit
