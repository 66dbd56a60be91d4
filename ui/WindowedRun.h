#pragma once
// The windowed Quorvix: the application object that pumps Qt's events while the run starts
// and drives the frame's timer, and the main loop around the main window.
namespace quorvix::ui {

// Installs the windowed program into the start-up (Quorvix's main calls it first).
void InstallWindowedProgram();

}  // namespace quorvix::ui
