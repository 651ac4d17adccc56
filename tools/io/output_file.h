// Output files that replace their targets only when the whole run has succeeded.
//
// An OutputFile is made before the first step, for one user path (-o, --final-states, --plot):
// it creates an empty temporary file in the target's own folder, so that making it is the
// check that the folder exists and can be written, and so that the final rename stays on one
// file system, where it is atomic. Writers write to temporary(); commit() renames it over the
// target. An OutputFile that is destroyed uncommitted (a refusal, a file error, an exception)
// removes its temporary file, and the target is as it was: an existing file untouched, a new
// one never created. A fatal signal (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGABRT) removes every
// temporary file still pending before the process ends.
//
// A target that is a symbolic link is written through: the file it names is replaced, and the
// link stays. An existing target keeps its permission bits. A target that exists and is not a
// regular file (a device such as /dev/null, a named pipe) is written directly, as standard
// output is: temporary() is the target itself and commit() does nothing.
//
// Several outputs commit one after another: a rename that fails after an earlier one has
// succeeded (which needs the folder to change under the run) leaves the earlier one replaced.
//
// Standard output ("-") has no OutputFile: a pipe cannot be renamed, so its rows stream.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace ombreluxa::cli {

class OutputFile {
public:
    // option names where the path came from ("-o", "--plot"), for messages. Throws IoError,
    // naming the option and the path, when target is a folder or a read-only file, or when no
    // file can be created in its folder.
    OutputFile(std::string option, std::string target);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& option() const { return option_; }
    const std::string& target() const { return target_; }  // as the user wrote it
    const std::string& temporary() const { return temporary_; }
    // "<option> <target>": how messages name this output.
    std::string where() const { return option_ + " " + target_; }

    // Renames the temporary file over the target. Throws IoError.
    void commit();

private:
    std::string option_;
    std::string target_;
    std::string written_;  // the file actually replaced: target_, or what its link names
    std::string temporary_;
    bool direct_ = false;  // a device or pipe, written in place
    bool committed_ = false;
};

struct NamedPath {
    const char* option;  // "-o", "INPUT", ...
    std::string path;    // "-" is a standard stream and is skipped; empty is absent
};

// Refuses (IoError, naming both) two paths that are the same file: the same name, another
// name for it (a link, "./x", "../d/x"), or one existing file reached both ways. A character
// device (/dev/null) may be named any number of times.
void refuseSamePaths(std::span<const NamedPath> paths);

}  // namespace ombreluxa::cli
