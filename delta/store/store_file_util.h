// The stored-file pipeline in one include: the caller's status, DecryptFile,
// MergeDeltas and PatchFile.
#pragma once

#include "delta/store/decrypt_file.h"
#include "delta/store/file_op_status.h"
#include "delta/store/merge_deltas.h"
#include "delta/store/patch_file.h"
