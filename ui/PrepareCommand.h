// "Prepare for performance": the chosen cells' movies are transcoded to HAP
// (or HAP Q) beside their files on a worker thread, behind a progress dialog
// with a Cancel button, while the engine keeps playing; each cell whose
// movie was prepared is then pointed at the new file (the project is marked
// changed). Clips that fail keep their cells as they were, and one message
// names each of them with the reason.
//
// Window thread only; the worker only transcodes and reports its progress
// through atomics.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/dialog.h>
#include <wx/timer.h>

#include "model/Cell.h"
#include "sources/Prepare.h"

class Project;
class wxProgressDialog;
class wxRadioBox;

// Which cells a run takes.
enum class PrepareScope { kSelectedCell, kDeckABank, kDeckBBank, kProject };

// The movie cells of the scope that can be prepared: those whose visual is
// a movie read from a file (not a slideshow's folder). selected may be null.
std::vector<Lumivo::Cell*> CellsToPrepare(Project& project, PrepareScope scope,
                                          Lumivo::Cell* selected);

// Asks which cells and which kind of HAP.
class PrepareChoiceDialog : public wxDialog {
public:
    // counts: the number of movie cells of each scope, in PrepareScope's
    // order; a scope without any cannot be chosen.
    PrepareChoiceDialog(wxWindow* parent, const int counts[4]);
    PrepareScope GetScope() const;
    PrepareQuality GetQuality() const;

private:
    wxRadioBox* scope_ = nullptr;
    wxRadioBox* quality_ = nullptr;
};

class PrepareRun : public wxTimer {
public:
    // Called once the run is over, its cells updated and its end told,
    // with a line that sums it up.
    using Finished = std::function<void(const std::string& summary)>;

    PrepareRun(wxWindow* parent, const std::vector<Lumivo::Cell*>& cells, PrepareQuality quality,
               Finished finished);
    // Cancels and waits for the worker when the run is not over.
    ~PrepareRun() override;

    bool IsOver() const { return over_; }
    // The progress dialog while it shows (tests press its Cancel button).
    wxProgressDialog* GetDialog() const { return dialog_.get(); }
    void Cancel() { cancel_ = true; }

private:
    struct Job {
        std::string source;
        std::vector<Lumivo::Cell*> cells;
        PrepareResult result;
    };

    void Notify() override;
    void work();
    void finish();

    std::vector<Job> jobs_;
    PrepareQuality quality_;
    Finished finished_;
    std::unique_ptr<wxProgressDialog> dialog_;
    std::thread worker_;
    // Written by the worker, read by the window.
    std::atomic<int> current_{0};
    std::atomic<double> fraction_{0};
    std::atomic<bool> done_{false};
    // Written by the window, read by the worker between frames.
    std::atomic<bool> cancel_{false};
    bool over_ = false;
};
