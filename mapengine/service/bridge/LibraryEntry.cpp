// The shared library is the bridge archive linked whole; this unit gives it a source.
