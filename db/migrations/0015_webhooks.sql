-- Webhooks: an organization's subscriptions to its ledger, the deliveries
-- owed to each (an outbox filled by the ledger itself, in the transaction of
-- the change) and the last attempts of each, kept for its admins to read.

-- kinds NULL means every kind. The signing secret must be read back to sign,
-- so it cannot be kept as a digest like the other secrets: secret_sealed is
-- it encrypted under a key derived from the service's own secret, so the
-- database alone (a dump, a replica, a backup) does not give it away.
CREATE TABLE webhooks (
    id              uuid        PRIMARY KEY,
    organization_id uuid        NOT NULL REFERENCES organizations (id) ON DELETE CASCADE,
    url             text        NOT NULL,
    kinds           text[],
    secret_sealed   text        NOT NULL,
    created_at      timestamptz NOT NULL
);
CREATE INDEX webhooks_org_created_idx ON webhooks (organization_id, created_at, id);

-- One row per event owed to a webhook, from the change's commit until it is
-- delivered (the row goes) or given up (failed_at). due_at is when an
-- instance may next take it: an instance that takes it moves due_at past its
-- attempt (the lease, with lease_token naming the taker), so no other instance
-- attempts it meanwhile, and one that dies leaves it to be taken again.
CREATE TABLE webhook_deliveries (
    webhook_id      uuid        NOT NULL REFERENCES webhooks (id) ON DELETE CASCADE,
    movement_id     bigint      NOT NULL,
    xact            xid8        NOT NULL,
    organization_id uuid        NOT NULL,
    created_at      timestamptz NOT NULL DEFAULT clock_timestamp(),
    due_at          timestamptz NOT NULL DEFAULT clock_timestamp(),
    attempts        integer     NOT NULL DEFAULT 0,
    lease_token     uuid,
    failed_at       timestamptz,
    PRIMARY KEY (webhook_id, movement_id)
);
-- Takers step from one organization with deliveries owed to the next, then
-- read each one's due rows, oldest first: a backlog of one organization (a
-- dead receiver) never stands in front of another's.
CREATE INDEX webhook_deliveries_owed_idx ON webhook_deliveries (organization_id, due_at)
    WHERE failed_at IS NULL;

-- Each attempt: the status of the answer, or the error when there was none.
CREATE TABLE webhook_attempts (
    id           bigint      GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    webhook_id   uuid        NOT NULL REFERENCES webhooks (id) ON DELETE CASCADE,
    position     text        NOT NULL,
    status_code  integer,
    error        text,
    attempted_at timestamptz NOT NULL,
    duration_ms  bigint      NOT NULL
);
CREATE INDEX webhook_attempts_recent_idx ON webhook_attempts (webhook_id, id DESC);

-- Every ledger entry is owed to the organization's webhooks of its kind, in
-- the transaction that writes it: no change commits without its deliveries,
-- and none is delivered without its change. An organization without
-- webhooks pays one probe of an index that holds none of its rows.
CREATE FUNCTION stock_movements_owe_webhooks() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO webhook_deliveries (webhook_id, movement_id, xact, organization_id)
    SELECT w.id, NEW.id, NEW.xact, NEW.organization_id
    FROM webhooks w
    WHERE w.organization_id = NEW.organization_id
      AND (w.kinds IS NULL OR NEW.kind = ANY (w.kinds));
    RETURN NULL;
END
$$;

CREATE TRIGGER stock_movements_webhooks
    AFTER INSERT ON stock_movements
    FOR EACH ROW EXECUTE FUNCTION stock_movements_owe_webhooks();
