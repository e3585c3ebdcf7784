-- The ledger entries after a feed position ($after_xact, $after_id), in
-- position order, at most $taken, of one organization ($org) or of all of
-- them. Only entries whose transaction lies below the snapshot's xmin are
-- read: every transaction before that one has ended, so no entry can appear
-- later at a position before the last one read here.
--
-- Lines marked "--if org" are kept only for one organization.
SELECT
  id, kind, placement_id, item_id, from_location_id, to_location_id, quantity_before,
  quantity_after, user_id, user_email, created_at, api_key_id,
  organization_id, xact::text::bigint AS xact
FROM stock_movements m
WHERE xact < pg_snapshot_xmin(pg_current_snapshot())
AND organization_id = $org  --if org
AND (xact, id) > ($after_xact::text::xid8, $after_id::bigint)
ORDER BY m.xact, m.id
LIMIT $taken::bigint
