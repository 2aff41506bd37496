// json_encode: to be written.
