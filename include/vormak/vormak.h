/* libvormak: typed values in a compact binary tree, and JSON both ways. */
#ifndef VORMAK_VORMAK_H
#define VORMAK_VORMAK_H

#include "vormak/blob.h"
#include "vormak/blob_field.h"
#include "vormak/blob_json.h"
#include "vormak/ieee754.h"
#include "vormak/json_decode.h"
#include "vormak/json_encode.h"
#include "vormak/json_kind.h"

#endif
