-- The answers of writes made with an idempotency key, kept for a while so
-- that a client retrying the same request gets the same answer back instead
-- of a second change. A row is written in the transaction of the change it
-- answers, so the two are committed together or not at all.
CREATE TABLE idempotency_keys (
    organization_id uuid        NOT NULL REFERENCES organizations (id) ON DELETE CASCADE,
    idempotency_key text        NOT NULL,
    -- SHA-256 (hex) of what the request was: method, route, path values,
    -- caller and body.
    fingerprint     text        NOT NULL,
    status          integer     NOT NULL,
    content_type    text        NOT NULL,
    body            text        NOT NULL,
    created_at      timestamptz NOT NULL DEFAULT now(),
    expires_at      timestamptz NOT NULL,
    PRIMARY KEY (organization_id, idempotency_key)
);
-- The purge takes the oldest expired rows a few at a time.
CREATE INDEX idempotency_keys_expires_idx ON idempotency_keys (expires_at);

-- Claims a key for the calling transaction and reads what it holds: the
-- transaction-scoped advisory lock of (organization, key) is tried, never
-- waited for, so a request whose key another transaction holds (on any
-- instance) learns it at once. The read runs after the lock as a statement of
-- its own, so it sees the answer a holder committed just before letting go.
-- Gives no row when the lock is held elsewhere, else one row whose columns
-- are NULL when the key holds no answer that is still kept.
CREATE FUNCTION claim_idempotency_key(organization uuid, claimed text)
RETURNS TABLE (fingerprint text, status integer, content_type text, body text)
LANGUAGE plpgsql VOLATILE AS $$
BEGIN
    IF NOT pg_try_advisory_xact_lock(
            hashtextextended(organization::text || ' ' || claimed, 0)) THEN
        RETURN;
    END IF;
    RETURN QUERY
        SELECT k.fingerprint, k.status, k.content_type, k.body
        FROM (SELECT 1) AS one
        LEFT JOIN idempotency_keys AS k
            ON k.organization_id = organization
           AND k.idempotency_key = claimed
           AND k.expires_at > now();
END;
$$;
