#include "app/app.h"
#include "update/package.h"
#include "update/probe.h"

int main(int argc, char** argv) {
  // Before anything else: a probe by a running server about to switch to
  // this executable only wants to know that it starts.
  fablor::update::AnswerProbe(fablor::update::kVersion);
  if (argc > 1) return fablor::app::Command({argv + 1, argv + argc});
  return fablor::app::Main();
}
