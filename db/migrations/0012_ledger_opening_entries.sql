-- Opening entries for the placements older than the ledger.
--
-- No lock is taken: changes go on meanwhile, each with its entry (0011).
-- One that commits while this runs is either seen here, with its entry, or
-- not at all (a change and its entry commit together), so the opening holds
-- the state before the first entry seen; a placement made meanwhile is not
-- seen and has its own "placed".

-- Every placement's history starts with "placed": the placements that were
-- there before the ledger began get the opening entry they lack. Where a
-- placement's history exists but does not start with "placed", the opening
-- holds where and how much its first entry found; where it has none, the
-- placement as it is now (nothing changed it since the ledger began, or it
-- would have entries). Each is dated at the placement's
-- own creation, so it sorts before every later entry; its id is drawn now,
-- which the history only uses to order entries of equal time.
INSERT INTO stock_movements (organization_id, placement_id, item_id, kind, from_location_id,
                             to_location_id, quantity_before, quantity_after, user_id,
                             user_email, created_at)
SELECT p.organization_id, p.id, p.item_id, 'placed', NULL,
       coalesce(f.from_location_id, p.location_id), NULL,
       coalesce(f.quantity_before, p.quantity), NULL, NULL, p.created_at
  FROM item_placements p
  LEFT JOIN LATERAL (
        SELECT m.kind, m.from_location_id, m.quantity_before
          FROM stock_movements m
         WHERE m.organization_id = p.organization_id AND m.placement_id = p.id
         ORDER BY m.created_at, m.id
         LIMIT 1) f ON true
 WHERE f.kind IS DISTINCT FROM 'placed'
 ORDER BY p.organization_id, p.created_at;
