-- One page of an organization's stock history, newest first (the id breaks
-- ties: the later change first), numbered ($skipped rows before it) or after
-- the entry a cursor names ($before_time, its created_at in microseconds
-- since 1970, and $before_id), at most $taken rows; each row with the number
-- of every matching entry. Without filters that number is the one the
-- database keeps per organization (stock_movement_counts), so no page counts
-- the entries; with filters they are counted through the index of the
-- filter, in the same statement. An absent filter is bound as NULL and the
-- statement planned per call, so the planner folds its condition away. A
-- numbered page starts at the entry at its position, found by stepping over
-- the entries before it in the index alone (the row of the entry it starts
-- at is the only one read), and is then read like a page after a cursor.
--
-- Lines marked "--if name" are kept only for the filters or the cursor
-- named; "--if !name" only without. The count's single row is joined to the
-- page's rows, so an empty page still carries it (with NULL columns).
SELECT m.*, (extract(epoch FROM m.created_at) * 1000000)::bigint AS created_micros, c.total_count
FROM (
  SELECT coalesce(sum(mc.movements), 0)::bigint AS total_count  --if !filtered
  FROM stock_movement_counts mc  --if !filtered
  WHERE mc.organization_id = $org  --if !filtered
  SELECT count(*) AS total_count  --if filtered
  FROM stock_movements  --if filtered
  WHERE organization_id = $org  --if filtered
  AND ($item::uuid IS NULL OR item_id = $item::uuid)  --if filtered
  AND ($location::uuid IS NULL OR from_location_id = $location::uuid OR to_location_id = $location::uuid)  --if filtered
  AND ($placement::uuid IS NULL OR placement_id = $placement::uuid)  --if filtered
  AND ($since::timestamptz IS NULL OR created_at >= $since::timestamptz)  --if filtered
  AND ($until::timestamptz IS NULL OR created_at <= $until::timestamptz)  --if filtered
) c
LEFT JOIN (
  SELECT
    id, kind, placement_id, item_id, from_location_id, to_location_id, quantity_before,
    quantity_after, user_id, user_email, created_at, api_key_id
  FROM stock_movements
  WHERE organization_id = $org
  AND ($item::uuid IS NULL OR item_id = $item::uuid)  --if filtered
  AND ($location::uuid IS NULL OR from_location_id = $location::uuid OR to_location_id = $location::uuid)  --if filtered
  AND ($placement::uuid IS NULL OR placement_id = $placement::uuid)  --if filtered
  AND ($since::timestamptz IS NULL OR created_at >= $since::timestamptz)  --if filtered
  AND ($until::timestamptz IS NULL OR created_at <= $until::timestamptz)  --if filtered
  AND (created_at, id) < (timestamptz 'epoch' + $before_time::bigint * interval '1 microsecond', $before_id::bigint)  --if cursor
  AND (created_at, id) <= (  --if !cursor
    SELECT created_at, id  --if !cursor
    FROM stock_movements  --if !cursor
    WHERE organization_id = $org  --if !cursor
    AND ($item::uuid IS NULL OR item_id = $item::uuid)  --if !cursor filtered
    AND ($location::uuid IS NULL OR from_location_id = $location::uuid OR to_location_id = $location::uuid)  --if !cursor filtered
    AND ($placement::uuid IS NULL OR placement_id = $placement::uuid)  --if !cursor filtered
    AND ($since::timestamptz IS NULL OR created_at >= $since::timestamptz)  --if !cursor filtered
    AND ($until::timestamptz IS NULL OR created_at <= $until::timestamptz)  --if !cursor filtered
    ORDER BY created_at DESC, id DESC  --if !cursor
    OFFSET $skipped::bigint  --if !cursor
    LIMIT 1  --if !cursor
  )  --if !cursor
  ORDER BY created_at DESC, id DESC
  LIMIT $taken::bigint
) m ON true
ORDER BY m.created_at DESC, m.id DESC
