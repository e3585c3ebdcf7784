-- The database itself keeps the ledger whole: a change of a placement commits
-- only together with its entry in stock_movements, written in the same
-- transaction, whoever makes it (an instance of an older release still
-- serving during an upgrade, a script, a person at psql). The service keeps
-- writing its own entries in the statement of the change; a deferred
-- constraint trigger looks for each change's entry when the transaction
-- commits and refuses the commit when it is not there.
--
-- And every placement's history starts with "placed": the placements that
-- were there before the ledger began get the opening entry they lack.

-- No change to the placements may slip past the check between its creation
-- and the opening entries below, nor get an opening entry twice.
LOCK TABLE item_placements IN SHARE ROW EXCLUSIVE MODE;
LOCK TABLE stock_movements IN SHARE ROW EXCLUSIVE MODE;

-- Opening entries carry no user: nobody is known to have made them.
ALTER TABLE stock_movements
    ALTER COLUMN user_id DROP NOT NULL,
    ALTER COLUMN user_email DROP NOT NULL;

-- Whether an entry describing this change of a placement from
-- `before_change` (NULL when it was placed) to `after_change` (NULL when it
-- was removed) was written by the current transaction. An entry's xmin is the transaction that inserted it;
-- an entry written inside a savepoint carries the savepoint's own id and is
-- not found, so such a change is refused, never let through. The entries of
-- one placement are read newest first through their index, so those of the
-- current transaction, the newest, come first.
CREATE FUNCTION stock_movements_record_here(before_change item_placements,
                                            after_change item_placements)
RETURNS boolean
LANGUAGE sql STABLE AS $$
    SELECT EXISTS (
        SELECT 1
          FROM stock_movements m
         WHERE m.organization_id = coalesce(after_change.organization_id, before_change.organization_id)
           AND m.placement_id = coalesce(after_change.id, before_change.id)
           AND m.xmin = pg_current_xact_id()::xid
           AND m.item_id = coalesce(after_change.item_id, before_change.item_id)
           AND m.from_location_id IS NOT DISTINCT FROM before_change.location_id
           AND m.to_location_id IS NOT DISTINCT FROM after_change.location_id
           AND m.quantity_before IS NOT DISTINCT FROM before_change.quantity
           AND m.quantity_after IS NOT DISTINCT FROM after_change.quantity
           AND m.kind = CASE
                   WHEN before_change.id IS NULL THEN 'placed'
                   WHEN after_change.id IS NULL THEN 'removed'
                   WHEN before_change.location_id = after_change.location_id THEN 'recounted'
                   ELSE 'moved'
               END)
$$;

-- Whether this transaction may change placements without entries: only the
-- tables' owner (or a superuser), who could as well disable the triggers,
-- and only after saying so with kelmo.unrecorded_placements = 'allowed' (data
-- loaded in bulk for tests and benchmarks). The service's own role owns
-- nothing and is never let through.
CREATE FUNCTION placements_unrecorded_allowed() RETURNS boolean
LANGUAGE sql STABLE AS $$
    SELECT coalesce(current_setting('kelmo.unrecorded_placements', true), '') = 'allowed'
       AND pg_has_role(current_user,
                       (SELECT relowner FROM pg_class WHERE oid = 'item_placements'::regclass),
                       'USAGE')
$$;

-- Refuses a change of a placement without its entry. A removal whose
-- organization is gone is the cascade of the organization's deletion, which
-- removes the organization's history with it. A change of id, item or
-- organization has no kind of entry that describes it, so it is refused; a
-- move and a re-count at once is two changes, each with its entry. The
-- owner's opt-out is looked at only when a change would be refused.
CREATE FUNCTION item_placements_need_entry() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'DELETE'
       AND NOT EXISTS (SELECT 1 FROM organizations WHERE id = OLD.organization_id) THEN
        RETURN NULL;
    END IF;
    IF TG_OP = 'UPDATE' AND (OLD.id, OLD.organization_id, OLD.item_id)
                            IS DISTINCT FROM (NEW.id, NEW.organization_id, NEW.item_id) THEN
        IF NOT placements_unrecorded_allowed() THEN
            RAISE EXCEPTION 'a placement keeps its id, item and organization'
                USING ERRCODE = 'integrity_constraint_violation';
        END IF;
    ELSIF NOT stock_movements_record_here(OLD, NEW) AND NOT placements_unrecorded_allowed() THEN
        RAISE EXCEPTION 'change of placement % has no stock_movements entry in its transaction',
                        coalesce(NEW.id, OLD.id)
            USING ERRCODE = 'integrity_constraint_violation';
    END IF;
    RETURN NULL;
END
$$;

-- An update that changes no column changes no stock and needs no entry.
CREATE CONSTRAINT TRIGGER item_placements_ledger_insert
    AFTER INSERT ON item_placements
    DEFERRABLE INITIALLY DEFERRED
    FOR EACH ROW EXECUTE FUNCTION item_placements_need_entry();
CREATE CONSTRAINT TRIGGER item_placements_ledger_update
    AFTER UPDATE ON item_placements
    DEFERRABLE INITIALLY DEFERRED
    FOR EACH ROW WHEN (OLD IS DISTINCT FROM NEW)
    EXECUTE FUNCTION item_placements_need_entry();
CREATE CONSTRAINT TRIGGER item_placements_ledger_delete
    AFTER DELETE ON item_placements
    DEFERRABLE INITIALLY DEFERRED
    FOR EACH ROW EXECUTE FUNCTION item_placements_need_entry();

-- The opening entries: where a placement's history exists but does not start
-- with "placed", the opening holds where and how much its first entry found;
-- where it has none, the placement as it is now (nothing changed it since the
-- ledger began, or it would have entries). Each is dated at the placement's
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
