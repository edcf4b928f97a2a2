// The file named with --output, written so that it appears whole or not at
// all, and so that it keeps what the tool does not own.
#ifndef SIMINFO_HOST_OUTPUT_FILE_H
#define SIMINFO_HOST_OUTPUT_FILE_H

#include <cstdio>
#include <initializer_list>
#include <string>

namespace siminfo_tool {

// The bytes go to a new file beside the one they replace
// (FILE.tmp-<pid>-<n>), which commit() renames onto it once everything is
// written, flushed to the disk and closed. Until then FILE is untouched; on
// any failure, and when the object goes without commit(), the new file is
// removed.
//
// - A symbolic link is followed, link by link, to the file it names, which
//   is replaced while the link stays. A link to a file that does not exist
//   yet creates that file when its folder exists; otherwise, or for a loop
//   of links, open() fails and the link is left as it was.
// - An existing file keeps its permissions, and its owner and group where
//   this process may set them (the file holds the environment, which may be
//   private). A new file gets what a shell's ">" would give it: read and
//   write for everyone, less the umask.
// - A FILE that exists and is not a regular file (a device, a pipe) is
//   written in place: there is nothing to rename onto.
class output_file {
  public:
    output_file() = default;
    ~output_file();
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;

    // Opens the stream for `path`, which the option `option` named (for
    // messages, e.g. "--output"). On failure returns false and sets `error`
    // to one line (without the program name).
    bool open(const std::string &path, const char *option, std::string &error);
    std::FILE *stream() const { return stream_; }

    // Flushes and closes the stream and puts the file in place. On failure
    // returns false, sets `error` and leaves FILE as it was.
    bool commit(std::string &error) { return commit_all({this}, error); }

    // Commits several files, all or none: each is written out to the disk
    // first, and only then are they put in place. Should putting one in
    // place fail, those put in place before it are put back as they were
    // (from a hard link to each replaced file, where the file system makes
    // one; a file that did not exist is removed again).
    static bool commit_all(std::initializer_list<output_file *> files, std::string &error);

    // Closes the stream and removes the new file: FILE stays as it was.
    void discard();

  private:
    bool prepare(std::string &error);
    std::string what() const;  // "'PATH'", for messages

    std::string path_;    // as given
    std::string option_;  // the option that named it
    std::string target_;  // the file the new one replaces: path_, or where its links lead
    std::string temp_;    // the new file; empty when writing in place
    std::FILE *stream_ = nullptr;
};

// Whether two paths name the same file, through their symbolic links and
// whatever spelling of the folders: "region.bin" and "./region.bin" do.
bool same_file(const std::string &first, const std::string &second);

}  // namespace siminfo_tool

#endif  // SIMINFO_HOST_OUTPUT_FILE_H
