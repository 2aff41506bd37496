// blob_json: to be written.
