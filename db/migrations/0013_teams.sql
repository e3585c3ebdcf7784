-- Teams: several members per organization with roles, invitations to join,
-- API keys for integrations, and the instants before which a user's tokens
-- or a key no longer count.

-- Members are listed oldest first within their organization.
CREATE INDEX users_org_created_idx ON users (organization_id, created_at, id);

-- One row per user (or API key) whose credentials were revoked: every token
-- of that user issued up to valid_after is void. valid_after is the
-- service's clock, the one its tokens carry; changed_at is the database's,
-- which every instance polls to learn of revocations made elsewhere. Rows
-- older than a token's lifetime void nothing any more.
CREATE TABLE credential_revocations (
    subject_id  uuid        PRIMARY KEY,
    valid_after timestamptz NOT NULL,
    changed_at  timestamptz NOT NULL DEFAULT clock_timestamp()
);
CREATE INDEX credential_revocations_changed_idx ON credential_revocations (changed_at);

-- A pending invitation; its token is kept only as its SHA-256 (hex). One
-- pending invitation per e-mail and organization: a new one replaces it.
CREATE TABLE invitations (
    id              uuid        PRIMARY KEY,
    organization_id uuid        NOT NULL REFERENCES organizations (id) ON DELETE CASCADE,
    email           text        NOT NULL,
    role            text        NOT NULL CHECK (role IN ('viewer', 'editor', 'admin')),
    token_hash      text        NOT NULL UNIQUE,
    expires_at      timestamptz NOT NULL,
    created_at      timestamptz NOT NULL
);
CREATE UNIQUE INDEX invitations_org_email_key
    ON invitations (organization_id, digest(email, 'sha256'));

-- An API key; the key itself is kept only as its SHA-256 (hex), with its
-- first characters to tell keys apart in a list.
CREATE TABLE api_keys (
    id              uuid        PRIMARY KEY,
    organization_id uuid        NOT NULL REFERENCES organizations (id) ON DELETE CASCADE,
    name            text        NOT NULL,
    role            text        NOT NULL CHECK (role IN ('viewer', 'editor', 'admin')),
    key_hash        text        NOT NULL UNIQUE,
    prefix          text        NOT NULL,
    created_at      timestamptz NOT NULL,
    expires_at      timestamptz,
    last_used_at    timestamptz
);
CREATE INDEX api_keys_org_created_idx ON api_keys (organization_id, created_at, id);

-- A change made with an API key names the key instead of a user.
ALTER TABLE stock_movements
    ADD COLUMN api_key_id uuid,
    ALTER COLUMN user_id DROP NOT NULL,
    ALTER COLUMN user_email DROP NOT NULL,
    -- A user (id and e-mail together) or a key, never both; neither only on
    -- the opening entries of placements older than the ledger.
    ADD CONSTRAINT stock_movements_actor CHECK (
        (user_id IS NULL) = (user_email IS NULL)
        AND (api_key_id IS NULL OR user_id IS NULL));
