#include "app/app.h"
#include "update/package.h"
#include "update/probe.h"

int main() {
  // Before anything else: a probe by a running server about to switch to
  // this executable only wants to know that it starts.
  fablor::update::AnswerProbe(fablor::update::kVersion);
  return fablor::app::Main();
}
