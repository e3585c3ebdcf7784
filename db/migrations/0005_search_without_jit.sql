-- The service's statements run in milliseconds, but the planner's cost
-- estimates for the search statements (whose branches are chosen only when
-- they run, and whose limits cut most of their estimated rows) can pass the
-- threshold for just-in-time compilation, which then takes tens of
-- milliseconds to hundreds on its own for a statement that runs in two.
-- Compilation never pays off for this workload, so the service's database
-- goes without it. This is a setting of the database, whatever its name;
-- sessions opened afterwards take it.
DO $$
BEGIN
    EXECUTE format('ALTER DATABASE %I SET jit = off', current_database());
END
$$;
