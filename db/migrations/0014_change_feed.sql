-- Each ledger entry's place in commit order. An identity value is taken
-- before commit, so a smaller id can become visible after a larger one; the
-- id of the transaction that wrote an entry, read against a snapshot's xmin
-- (every transaction below it has ended), gives readers a point before which
-- nothing new can appear. Entries written before this migration are all
-- committed: they share transaction id 0 and are ordered by id.
ALTER TABLE stock_movements ADD COLUMN xact xid8 NOT NULL DEFAULT '0';
ALTER TABLE stock_movements ALTER COLUMN xact SET DEFAULT pg_current_xact_id();
CREATE INDEX stock_movements_feed ON stock_movements (organization_id, xact, id);
CREATE INDEX stock_movements_feed_all ON stock_movements (xact, id);
