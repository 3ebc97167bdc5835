// The package's filter schema. Keys ending in "_selective_sync" are second
// names of existing fields: they fill the same field and are never written.
#include "filter/filter_schema.h"

#include "filter/filter_config.h"

using filter::FilterCommon;
using filter::FilterConfig;
using filter::FilterDirectory;
using filter::FilterEA;
using filter::FilterFile;
using filter::FilterVersion;

// The table is given in order: header version 1.0, the section count, then each section's name,
// the offset of its struct inside FilterConfig, its key count and its keys. Each key gives a name,
// a value kind and an offset within its section's struct, so a field lies at the record plus both
// offsets. Each count equals the number of entries listed after it. Two keys sharing one offset,
// like black_ext and black_ext_selective_sync, write the same field, so later lines add to its set
// or replace its number.
extern "C" const filter::FilterSchema vesk_filter_schema = {
    1,
    0,
    5,
    {
        {"Version",
         offsetof(FilterConfig, version),
         2,
         {
             {"major", filter::kKindInt32, offsetof(FilterVersion, major)},
             {"minor", filter::kKindInt32, offsetof(FilterVersion, minor)},
         }},
        {"Common",
         offsetof(FilterConfig, common),
         8,
         {
             {"black_char", filter::kKindString, offsetof(FilterCommon, black_char)},
             {"black_prefix", filter::kKindStringSet, offsetof(FilterCommon, black_prefix)},
             {"black_suffix", filter::kKindStringSet, offsetof(FilterCommon, black_suffix)},
             {"black_name", filter::kKindStringSet, offsetof(FilterCommon, black_name)},
             {"black_dir_prefix", filter::kKindStringSet, offsetof(FilterCommon, black_dir_prefix)},
             {"black_path_prefix_selective_sync", filter::kKindStringSet, offsetof(FilterCommon, black_dir_prefix)},
             {"max_length", filter::kKindInt64, offsetof(FilterCommon, max_length)},
             {"max_path", filter::kKindInt64, offsetof(FilterCommon, max_path)},
         }},
        {"File",
         offsetof(FilterConfig, file),
         10,
         {
             {"black_char", filter::kKindString, offsetof(FilterFile, black_char)},
             {"black_prefix", filter::kKindStringSet, offsetof(FilterFile, black_prefix)},
             {"black_suffix", filter::kKindStringSet, offsetof(FilterFile, black_suffix)},
             {"black_glob", filter::kKindStringSet, offsetof(FilterFile, black_glob)},
             {"black_ext", filter::kKindStringSet, offsetof(FilterFile, black_ext)},
             {"black_ext_selective_sync", filter::kKindStringSet, offsetof(FilterFile, black_ext)},
             {"black_name", filter::kKindStringSet, offsetof(FilterFile, black_name)},
             {"black_name_selective_sync", filter::kKindStringSet, offsetof(FilterFile, black_name)},
             {"max_size", filter::kKindInt64, offsetof(FilterFile, max_size)},
             {"max_size_selective_sync", filter::kKindInt64, offsetof(FilterFile, max_size)},
         }},
        {"Directory",
         offsetof(FilterConfig, directory),
         4,
         {
             {"black_char", filter::kKindString, offsetof(FilterDirectory, black_char)},
             {"black_name", filter::kKindStringSet, offsetof(FilterDirectory, black_name)},
             {"black_prefix", filter::kKindStringSet, offsetof(FilterDirectory, black_prefix)},
             {"black_suffix", filter::kKindStringSet, offsetof(FilterDirectory, black_suffix)},
         }},
        {"EA",
         offsetof(FilterConfig, ea),
         1,
         {
             {"black_ea_name", filter::kKindStringSet, offsetof(FilterEA, black_ea_name)},
         }},
    },
};
