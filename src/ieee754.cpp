// ieee754: to be written.
