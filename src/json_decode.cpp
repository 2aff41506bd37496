// json_decode: to be written.
