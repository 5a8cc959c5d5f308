/*
 * Builds the form's sections in order; readout has to exist before cloud_push, which is handed a
 * reference to it.
 */
#include "workflows/main_form.h"

#include "app/app.h"
#include "workflows/section_cloud_push.h"
#include "workflows/section_device_readout.h"
#include "workflows/section_server_settings.h"

MainForm::MainForm(App& app) : app_(app) {
    server = std::make_unique<SectionServerSettings>(app);
    readout = std::make_unique<SectionDeviceReadout>(app);
    cloud_push = std::make_unique<SectionCloudPush>(app, *readout);
}

// A destructor's body runs before its members are destroyed, so the sections still exist here.
MainForm::~MainForm() { app_.close_hand_over(); }
