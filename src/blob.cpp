// blob: to be written.
