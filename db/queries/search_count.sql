-- The number of every match of the combined search with filters, for a
-- ranked page that came back empty. Lines marked "--if name" are kept only
-- for the filters named.
SELECT count(*)
FROM items i
JOIN item_placements ip ON i.id = ip.item_id
JOIN storage_locations sl ON ip.location_id = sl.id
WHERE i.organization_id = $org
AND ip.organization_id = $org
AND sl.organization_id = $org
AND (i.name ILIKE $text OR i.description ILIKE $text)  --if text
AND i.category = $category  --if category
AND sl.address ILIKE $address  --if address
