// A recording read back whole with the HDF5 library, as an analyst's program
// would: every dataset, its units and the root's attributes. Link PkgConfig::HDF5.
#pragma once
#include <hdf5.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace recording_test {

// Filled in one pass by readRecording. A dataset or attribute the file lacks leaves its member
// empty, so check for emptiness before indexing.
struct Contents {
    bool opened = false;
    std::vector<std::string> datasets;                   // the root's, in name order
    std::map<std::string, std::vector<hsize_t>> shapes;  // of each dataset
    std::map<std::string, std::string> units;            // each dataset's "units"
    std::vector<std::uint16_t> samples;                  // event-major, then channel, then cell
    std::vector<std::uint32_t> counters;
    std::vector<std::int64_t> times;
    std::vector<std::int32_t> pedestals;  // 1024 when there
    std::vector<double> gains, cellWidths;
    std::map<std::string, std::string> texts;     // the root's text attributes
    std::map<std::string, std::int64_t> numbers;  // and its integer ones

    // The layout of 4 channels by 256 cells is fixed here, not taken from shapes. Event 2, channel
    // 3, cell 5 is element 2048 + 768 + 5 = 2821. Nothing checks the range, so all three indices
    // must lie within what was read.
    std::uint16_t sample(std::size_t event, int channel, int cell) const {
        return samples[event * 1024 + static_cast<std::size_t>(channel) * 256 + static_cast<std::size_t>(cell)];
    }
};

namespace detail {

inline std::string textOf(hid_t attribute) {
    const hid_t type = H5Aget_type(attribute);
    std::string value;
    // For a variable-length string HDF5 allocates the text itself, so it has to go back through
    // H5free_memory. A fixed-length one is read straight into the string's own buffer.
    if (H5Tis_variable_str(type) > 0) {
        char* text = nullptr;
        const hid_t memory = H5Tcopy(H5T_C_S1);
        H5Tset_size(memory, H5T_VARIABLE);
        // HDF5 does not convert between ASCII and UTF-8 strings, so the memory type must take the
        // stored character set or the read fails.
        H5Tset_cset(memory, H5Tget_cset(type));
        if (H5Aread(attribute, memory, &text) >= 0 && text != nullptr) value = text;
        if (text != nullptr) H5free_memory(text);
        H5Tclose(memory);
    } else {
        value.resize(H5Tget_size(type));
        H5Aread(attribute, type, value.data());
        // The stored size includes any padding; this cuts at the first NUL, so four bytes "mV\0\0"
        // become "mV".
        value = value.c_str();
    }
    H5Tclose(type);
    return value;
}

inline herr_t visitAttribute(hid_t object, const char* name, const H5A_info_t*, void* data) {
    auto* contents = static_cast<Contents*>(data);
    const hid_t attribute = H5Aopen(object, name, H5P_DEFAULT);
    const hid_t type = H5Aget_type(attribute);
    if (H5Tget_class(type) == H5T_STRING) {
        contents->texts[name] = textOf(attribute);
    } else {
        // Whatever is not a string lands here, converted by HDF5 from its stored width. A failed
        // read leaves 0.
        std::int64_t value = 0;
        H5Aread(attribute, H5T_NATIVE_INT64, &value);
        contents->numbers[name] = value;
    }
    H5Tclose(type);
    H5Aclose(attribute);
    return 0;
}

inline herr_t visitLink(hid_t group, const char* name, const H5L_info_t*, void* data) {
    auto* contents = static_cast<Contents*>(data);
    contents->datasets.push_back(name);
    const hid_t dataset = H5Dopen2(group, name, H5P_DEFAULT);
    const hid_t space = H5Dget_space(dataset);
    // A scalar dataset has rank 0: its shape is empty and the product below stays 1.
    std::vector<hsize_t> shape(static_cast<std::size_t>(H5Sget_simple_extent_ndims(space)));
    H5Sget_simple_extent_dims(space, shape.data(), nullptr);
    contents->shapes[name] = shape;
    hsize_t elements = 1;
    for (hsize_t d : shape) elements *= d;
    // H5Dread writes through a raw pointer, so the memory type given must match the vector's
    // element type. A dimension of 0 leaves the vector empty and skips the read.
    const auto read = [&](auto& into, hid_t type) {
        into.resize(elements);
        if (elements > 0) H5Dread(dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, into.data());
    };
    // A dataset with another name still gets its shape and units recorded; only its values are not
    // read.
    const std::string which = name;
    if (which == "samples") read(contents->samples, H5T_NATIVE_UINT16);
    if (which == "event_counter") read(contents->counters, H5T_NATIVE_UINT32);
    if (which == "time_ns") read(contents->times, H5T_NATIVE_INT64);
    if (which == "pedestals") read(contents->pedestals, H5T_NATIVE_INT32);
    if (which == "gains") read(contents->gains, H5T_NATIVE_DOUBLE);
    if (which == "cell_widths_ps") read(contents->cellWidths, H5T_NATIVE_DOUBLE);
    if (H5Aexists(dataset, "units") > 0) {
        const hid_t units = H5Aopen(dataset, "units", H5P_DEFAULT);
        contents->units[name] = textOf(units);
        H5Aclose(units);
    }
    H5Sclose(space);
    H5Dclose(dataset);
    return 0;
}

}  // namespace detail

// opened is false when the file is not an HDF5 file that opens.
inline Contents readRecording(const std::string& path) {
    Contents contents;
    // Stops HDF5 from printing its error stack, for later calls too; failures show only in return
    // values.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) return contents;
    contents.opened = true;
    H5Literate(file, H5_INDEX_NAME, H5_ITER_INC, nullptr, detail::visitLink, &contents);
    H5Aiterate2(file, H5_INDEX_NAME, H5_ITER_INC, nullptr, detail::visitAttribute, &contents);
    H5Fclose(file);
    return contents;
}

}  // namespace recording_test
