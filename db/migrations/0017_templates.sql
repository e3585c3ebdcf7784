-- Location templates of an organization: trees of name patterns that create
-- many locations at once. The built-in templates live in the service's code,
-- not here, so that a release changes them without a migration and no row
-- belongs to no organization.
CREATE TABLE location_templates (
    id              uuid        PRIMARY KEY,
    organization_id uuid        NOT NULL REFERENCES organizations (id) ON DELETE CASCADE,
    name            text        NOT NULL,
    description     text        NOT NULL,
    -- The nodes as the API writes them: [{"name", "type", "address", "children"}].
    nodes           jsonb       NOT NULL,
    created_at      timestamptz NOT NULL
);

-- Listed oldest first within their organization.
CREATE INDEX location_templates_org_created_idx
    ON location_templates (organization_id, created_at, id);
