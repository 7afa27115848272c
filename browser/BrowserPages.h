#pragma once

// Lets the editor frame open the account page, the preset browser and the
// save panel. Called once at start by the program's entry points.
void registerBrowserPages();
