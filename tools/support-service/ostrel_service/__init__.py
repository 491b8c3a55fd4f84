"""The ostrel local support service (test and development fixture)."""
