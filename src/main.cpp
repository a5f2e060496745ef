/*
 * Starts the program through `run`; once that returns, the process ends with exit code 0.
 */
#include "app/lib.hpp"

int main() { veyrola::app::run(); }
