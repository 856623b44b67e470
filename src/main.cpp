#include "app/app.h"

int main() { return fablor::app::Main(); }
