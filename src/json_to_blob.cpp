// json_to_blob: to be written.
