-- The locations of an applied template, all in one statement: each column
-- arrives as one array ($ids, $parents, $names, $addresses, $types, row i of
-- the tree at place i of each), so the statement costs the same to send and
-- plan for ten rows or ten thousand. A NULL address takes the address of the
-- location the tree is created under ($parent_address).
INSERT INTO storage_locations
  (id, organization_id, parent_id, name, address, type, coordinates, created_at)
SELECT t.id, $org, t.parent_id, t.name, coalesce(t.address, $parent_address), t.type, '', $created_at
FROM unnest($ids::uuid[], $parents::uuid[], $names::text[], $addresses::text[], $types::text[])
  AS t (id, parent_id, name, address, type)
