#pragma once

#include <functional>

class QDialog;

// Event pumping for headless tests of the windows.
namespace UiTest {

// Handles pending events for at least iMilliseconds (0: what is pending now).
void PumpEvents(int iMilliseconds = 0);
// Handles events until the predicate holds or the time is up; returns the predicate's last value.
bool PumpUntil(const std::function<bool()>& fnDone, int iTimeoutMilliseconds = 10000);
// Runs fn with the next modal dialog once it is shown (e.g. to answer it from inside a DoModal).
void WhenModalShown(std::function<void(QDialog*)> fn, int iTimeoutMilliseconds = 10000);

}  // namespace UiTest
