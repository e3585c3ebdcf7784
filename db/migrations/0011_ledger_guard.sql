-- The database itself keeps the ledger whole: a change of a placement commits
-- only together with its entry in stock_movements, written in the same
-- transaction, whoever makes it (an instance of an older release still
-- serving during an upgrade, a script, a person at psql). The service keeps
-- writing its own entries in the statement of the change; a deferred
-- constraint trigger looks for each change's entry when the transaction
-- commits and refuses the commit when it is not there. And the service's role
-- may not rewrite or remove an entry (below).
--
-- Everything here is quick (no row is read or written), so the changes that
-- wait for it wait only a moment; the opening entries of the placements
-- older than the ledger, which take long on a large database, follow in a
-- migration of their own, while the changes go on under the check.

-- No change may commit between the upgrade and the check without being
-- looked at: the changes waiting here meet the check once it exists.
LOCK TABLE item_placements IN SHARE ROW EXCLUSIVE MODE;

-- Opening entries (0012) carry no user: nobody is known to have made them.
ALTER TABLE stock_movements
    ALTER COLUMN user_id DROP NOT NULL,
    ALTER COLUMN user_email DROP NOT NULL;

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
    END IF;
    -- The entry describing this change from OLD (NULL when placed) to NEW
    -- (NULL when removed), written by the current transaction: an entry's
    -- xmin is the transaction that inserted it. One written inside a
    -- savepoint carries the savepoint's own id and is not found, so such a
    -- change is refused, never let through. The entries of one placement are
    -- read newest first through their index, so those of the current
    -- transaction, the newest, come first; the statement is planned once per
    -- session.
    PERFORM FROM stock_movements m
      WHERE m.organization_id = coalesce(NEW.organization_id, OLD.organization_id)
        AND m.placement_id = coalesce(NEW.id, OLD.id)
        AND m.xmin = pg_current_xact_id()::xid
        AND m.item_id = coalesce(NEW.item_id, OLD.item_id)
        AND m.from_location_id IS NOT DISTINCT FROM OLD.location_id
        AND m.to_location_id IS NOT DISTINCT FROM NEW.location_id
        AND m.quantity_before IS NOT DISTINCT FROM OLD.quantity
        AND m.quantity_after IS NOT DISTINCT FROM NEW.quantity
        AND m.kind = CASE
                WHEN OLD.id IS NULL THEN 'placed'
                WHEN NEW.id IS NULL THEN 'removed'
                WHEN OLD.location_id = NEW.location_id THEN 'recounted'
                ELSE 'moved'
            END
      LIMIT 1;
    IF NOT FOUND AND NOT placements_unrecorded_allowed() THEN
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

-- The role the service serves with reads and writes the tables but never
-- rewrites or removes a ledger entry, nor records a migration: only the
-- migrating role, which owns the tables, may. The set-up gives the serving
-- role SELECT, INSERT, UPDATE and DELETE on every table the migrating role
-- creates (ALTER DEFAULT PRIVILEGES, so no migration grants anything);
-- restrict_serving_rights() takes back what it must not have, from every
-- role but the owner. It runs here once, and again whenever a set-up grants
-- on all tables at once.
CREATE FUNCTION restrict_serving_rights() RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    granted record;
BEGIN
    FOR granted IN
        SELECT DISTINCT c.oid::regclass AS rel,
               CASE WHEN a.grantee = 0 THEN 'PUBLIC'
                    ELSE quote_ident(pg_get_userbyid(a.grantee)) END AS grantee,
               CASE WHEN c.oid = 'stock_movements'::regclass THEN 'UPDATE, DELETE, TRUNCATE'
                    ELSE 'INSERT, UPDATE, DELETE, TRUNCATE' END AS rights
          FROM pg_class c CROSS JOIN LATERAL aclexplode(c.relacl) a
         WHERE c.oid IN ('stock_movements'::regclass, 'schema_migrations'::regclass)
           AND a.grantee <> c.relowner
    LOOP
        EXECUTE format('REVOKE %s ON %s FROM %s', granted.rights, granted.rel, granted.grantee);
    END LOOP;
END
$$;

SELECT restrict_serving_rights();
