// The project's unsaved changes, kept in a recovery file beside the user's
// settings so that a crash or a killed program loses at most a minute of work.
// The file exists only while the project has unsaved changes: a save or a
// clean exit removes it, so finding it at start means the last run did not
// end cleanly. Window thread only.
#pragma once

#include <string>

class ProjectRecovery {
public:
    // How often, at most, the project is written (seconds).
    static constexpr double kPeriod = 60.0;

    // file: the recovery file ("prefs:recovery.lmv" in the program).
    explicit ProjectRecovery(std::string file);

    // Called on every tick. Once a period, writes the project when it has
    // unsaved changes that differ from what was written last; removes the
    // file when there are no unsaved changes. project: the file the project
    // was opened from or saved to, empty when untitled. False only when a
    // write failed (the old recovery file is then left as it was).
    bool Tick(double now, bool modified, const std::string& project);
    // Writes now if needed, whatever the time.
    bool Flush(bool modified, const std::string& project);

    // A recovery file left by a run that did not end cleanly. project: the
    // file its project came from, empty when it was untitled.
    bool Find(std::string& project) const;
    // The user chose not to reopen it: it is kept aside (".discarded"),
    // never deleted, in case that was a mistake.
    void Discard();
    // The program ends cleanly, or the project was saved: nothing to recover.
    void Remove();

    const std::string& File() const { return file_; }

private:
    std::string file_;
    std::string written_;
    double last_ = -1.0;
};
