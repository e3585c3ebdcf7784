-- When an item was last changed.
ALTER TABLE items ADD COLUMN updated_at timestamptz NOT NULL DEFAULT now();
