-- The position of the last ledger entry a feed reader can see now (every
-- transaction before it has ended), or no row while the ledger is empty.
SELECT xact::text::bigint AS xact, id
FROM stock_movements m
WHERE xact < pg_snapshot_xmin(pg_current_snapshot())
ORDER BY m.xact DESC, m.id DESC
LIMIT 1
