// blob_field: to be written.
