// The stored-file pipeline in one include: the caller's status, DecryptFile,
// MergeDeltas and PatchFile.
#pragma once

#include "store/decrypt_file.h"
#include "store/file_op_status.h"
#include "store/merge_deltas.h"
#include "store/patch_file.h"
