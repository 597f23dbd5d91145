/*
 * Finds the movie cells that can be prepared, asks which ones and which kind of HAP, and runs the
 * transcoding. PrepareRun folds the cells into one job per source path. A worker thread then calls
 * PrepareClip on each job in turn and publishes the job index and its fraction through atomics. A
 * 100 ms timer on the window thread draws these into the progress dialog and turns its Cancel into
 * cancel_. Once done_ is set, the timer calls finish, which joins the worker, points the cells at
 * the new files and reports.
 */
#include "ui/PrepareCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include <wx/progdlg.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/translation.h>

#include "app/LMApplication.h"
#include "app/MessageReporter.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "foundation/ThreadPriority.h"
#include "model/Project.h"
#include "sources/VisualSource.h"

namespace {

// The progress dialog's maximum; Notify scales the progress over all jobs to it.
constexpr int kRange = 1000;

// True only when the visual is a movie whose path names a regular file. A directory (a slideshow's
// folder) and a missing file are left out.
bool isMovieFile(const Lumivo::Cell& cell) {
    VisualSource* visual = cell.GetVisual();
    if (!visual || visual->GetType() != kVisualMovie) {
        return false;
    }
    struct stat st;
    return stat(visual->GetPath().GetPath(), &st) == 0 && S_ISREG(st.st_mode);
}

// The part after the last slash, for the dialog's text: "/clips/a.mov" gives "a.mov". A path
// without a slash is returned whole.
std::string fileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Cells sharing a movie are each listed here; PrepareRun merges them. A null bank adds nothing,
// and the selected-cell scope adds nothing when selected is null or is not a movie file.
std::vector<Lumivo::Cell*> CellsToPrepare(Project& project, PrepareScope scope,
                                          Lumivo::Cell* selected) {
    std::vector<Lumivo::Cell*> cells;
    auto bankCells = [&](Bank* bank) {
        for (int i = 0; bank && i < Bank::kCellCount; ++i) {
            if (isMovieFile(bank->GetCell(i))) {
                cells.push_back(&bank->GetCell(i));
            }
        }
    };
    switch (scope) {
    case PrepareScope::kSelectedCell:
        if (selected && isMovieFile(*selected)) {
            cells.push_back(selected);
        }
        break;
    case PrepareScope::kDeckABank:
        bankCells(project.GetDeck(0).GetBank());
        break;
    case PrepareScope::kDeckBBank:
        bankCells(project.GetDeck(1).GetBank());
        break;
    case PrepareScope::kProject:
        for (int b = 0; b < project.GetBankCount(); ++b) {
            bankCells(project.GetBank(b));
        }
        break;
    }
    return cells;
}

// The first scope's label carries no count. Each scope with a zero count is disabled, and the
// first enabled one is selected: counts {0, 3, 0, 5} select deck A's bank. When there is no movie
// at all, entry 0 stays selected and Prepare is disabled.
PrepareChoiceDialog::PrepareChoiceDialog(wxWindow* parent, const int counts[4])
    : wxDialog(parent, wxID_ANY, wxGetTranslation("Prepare for performance")) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(
                 this, wxID_ANY,
                 wxGetTranslation("The movies are transcoded to HAP beside their files, which\n"
                                  "the graphics card draws without decoding them. Nothing is\n"
                                  "overwritten; the cells then play the new files.")),
             0, wxALL, 10);
    const char* names[4] = {"The selected cell", "The movies of deck A's bank",
                            "The movies of deck B's bank", "Every movie of the project"};
    wxString scopes[4];
    for (int i = 0; i < 4; ++i) {
        scopes[i] = i == 0 ? wxGetTranslation(names[i])
                           : wxString::Format("%s (%d)", wxGetTranslation(names[i]), counts[i]);
    }
    scope_ = new wxRadioBox(this, wxID_ANY, wxGetTranslation("Clips"), wxDefaultPosition,
                            wxDefaultSize, 4, scopes, 1, wxRA_SPECIFY_COLS);
    int first = -1;
    for (int i = 0; i < 4; ++i) {
        scope_->Enable(i, counts[i] > 0);
        if (first < 0 && counts[i] > 0) {
            first = i;
        }
    }
    scope_->SetSelection(std::max(first, 0));
    top->Add(scope_, 0, wxLEFT | wxRIGHT | wxEXPAND, 10);
    wxString kinds[2] = {wxGetTranslation("HAP: smaller files, the fastest"),
                         wxGetTranslation("HAP Q: better colours and gradients, twice the size")};
    quality_ = new wxRadioBox(this, wxID_ANY, wxGetTranslation("Format"), wxDefaultPosition,
                              wxDefaultSize, 2, kinds, 1, wxRA_SPECIFY_COLS);
    top->Add(quality_, 0, wxALL | wxEXPAND, 10);
    wxSizer* buttons = CreateStdDialogButtonSizer(wxOK | wxCANCEL);
    if (wxWindow* ok = FindWindow(wxID_OK)) {
        ok->SetLabel(wxGetTranslation("Prepare"));
        ok->Enable(first >= 0);
    }
    top->Add(buttons, 0, wxALL | wxALIGN_RIGHT, 10);
    SetSizerAndFit(top);
    CentreOnParent();
}

PrepareScope PrepareChoiceDialog::GetScope() const {
    // The radio box lists the scopes in PrepareScope's order, so the index converts directly.
    return static_cast<PrepareScope>(scope_->GetSelection());
}

PrepareQuality PrepareChoiceDialog::GetQuality() const {
    return quality_->GetSelection() == 1 ? PrepareQuality::kHapQ : PrepareQuality::kHap;
}

// Cells A and B on /m/x.mov and C on /m/y.mov give two jobs, the first holding A and B. jobs_ and
// the dialog are complete before the worker starts, since the worker reads jobs_; the timer then
// polls every 100 ms.
PrepareRun::PrepareRun(wxWindow* parent, const std::vector<Lumivo::Cell*>& cells,
                       PrepareQuality quality, Finished finished)
    : quality_(quality), finished_(std::move(finished)) {
    // A clip several cells play is prepared once.
    std::map<std::string, size_t> byPath;
    for (Lumivo::Cell* cell : cells) {
        const std::string path = cell->GetVisual()->GetPath().GetPath();
        auto found = byPath.find(path);
        if (found == byPath.end()) {
            byPath[path] = jobs_.size();
            jobs_.push_back(Job{path, {cell}, {}});
        } else {
            jobs_[found->second].cells.push_back(cell);
        }
    }
    dialog_ = std::make_unique<wxProgressDialog>(
        wxGetTranslation("Prepare for performance"),
        wxString::Format(wxGetTranslation("Preparing %s\nso that it plays on the graphics card..."),
                         jobs_.empty() ? std::string() : fileName(jobs_[0].source)),
        kRange, parent, wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_ELAPSED_TIME | wxPD_REMAINING_TIME);
    worker_ = std::thread([this] { work(); });
    Start(100);
}

// The timer stops first, so Notify cannot call finish during teardown. cancel_ then tells
// PrepareClip to give up, and the join waits for it. After finish the worker is already joined.
PrepareRun::~PrepareRun() {
    Stop();
    cancel_ = true;
    if (worker_.joinable()) {
        worker_.join();
    }
}

// Jobs run one at a time. cancel_ is checked before each one and is also handed to PrepareClip.
// fraction_ is reset so each clip's progress starts from zero. done_ is set last, after a cancel
// too, so finish still runs.
void PrepareRun::work() {
    // Below the engine and the window: the show goes on while clips are
    // prepared (FFmpeg's threads inherit this).
    LowerThreadPriority(10);
    PrepareOptions options;
    options.quality = quality_;
    for (size_t i = 0; i < jobs_.size() && !cancel_; ++i) {
        current_ = static_cast<int>(i);
        fraction_ = 0;
        jobs_[i].result = PrepareClip(
            jobs_[i].source, options, [this](double f) { fraction_ = f; }, &cancel_);
    }
    done_ = true;
}

// Progress is whole jobs plus the current fraction, clamped to 1: with 4 jobs and the second at
// 0.5, this gives 1000 * 1.5 / 4 = 375. It is held below kRange until finish closes the dialog.
// Update returns false when Cancel was pressed.
void PrepareRun::Notify() {
    if (over_) {
        return;
    }
    if (done_) {
        finish();
        return;
    }
    const int i = current_;
    const int count = static_cast<int>(jobs_.size());
    const int value = std::min(
        kRange - 1, static_cast<int>(kRange * (i + std::min(1.0, fraction_.load())) / count));
    const wxString message =
        cancel_ ? wxGetTranslation("Cancelling...")
                : wxString::Format(
                      wxGetTranslation(
                          "Preparing %s (%d of %d)\nso that it plays on the graphics card..."),
                      fileName(jobs_[i].source), i + 1, count);
    if (dialog_ && !dialog_->Update(value, message)) {
        cancel_ = true;
    }
}

// over_ stops later timer ticks from re-entering. The dialog is destroyed before any message box
// opens. Clips that are already HAP are counted but their cells keep their files, and a failed
// clip only adds its error.
void PrepareRun::finish() {
    Stop();
    over_ = true;
    if (worker_.joinable()) {
        worker_.join();
    }
    dialog_.reset();
    LMApplication* app = LMApplication::Instance();
    int prepared = 0, already = 0;
    std::string errors, warnings;
    for (Job& job : jobs_) {
        const PrepareResult& r = job.result;
        if (r.status == PrepareResult::kPrepared) {
            ++prepared;
            if (!r.warning.empty()) {
                warnings += "\n" + r.warning;
            }
            Trace::UserLog("Prepared %s for performance: %s", job.source.c_str(), r.output.c_str());
            for (Lumivo::Cell* cell : job.cells) {
                // A cell that took another clip meanwhile keeps it.
                VisualSource* visual = cell->GetVisual();
                if (app && visual && job.source == visual->GetPath().GetPath()) {
                    app->SetCellVisual(*cell, r.output.c_str());
                }
            }
        } else if (r.status == PrepareResult::kAlreadyHap) {
            ++already;
        } else if (r.status == PrepareResult::kFailed) {
            errors += "\n" + r.error;
        }
    }
    const char* kind = quality_ == PrepareQuality::kHapQ ? "HAP Q" : "HAP";
    // With 5 jobs, 3 prepared and 1 already HAP, this reads "3 of 5 clip(s) prepared as HAP, 1
    // already HAP; their cells play the new files".
    std::string summary = std::to_string(prepared) + " of " + std::to_string(jobs_.size()) +
                          " clip(s) prepared as " + kind;
    if (already) {
        summary += ", " + std::to_string(already) + " already HAP";
    }
    if (cancel_) {
        summary = "Preparing cancelled: " + summary;
    } else if (prepared) {
        summary += "; their cells play the new files";
    }
    // The run may have been long: its end is told, but a cancel the user
    // just asked for needs no box unless something failed.
    if (!warnings.empty()) {
        summary += ".\n\nPrepared from what could be read:" + warnings;
    }
    // Errors show an error box even after a cancel. A finished run without errors shows an
    // information box, or a warning box when some clip carried a warning.
    if (!errors.empty()) {
        MessageReporter::Show(summary +
                                  ".\n\nThese clips could not be prepared; their cells are "
                                  "unchanged:" +
                                  errors,
                              MessageIcon::kError);
    } else if (!cancel_) {
        MessageReporter::Show(summary + ".",
                              warnings.empty() ? MessageIcon::kInformation : MessageIcon::kWarning);
    } else {
        Trace::UserLog("%s", summary.c_str());
    }
    // Called last, after the cells were changed and the end was shown or logged.
    if (finished_) {
        finished_(summary);
    }
}
