// Remote screenshots: the operator asks a client to upload one.
#pragma once

// Names the next free "snap/<userid>-NN.pcx" of the game directory as the
// client's upload and tells the client "cmd snap".
void SV_RequestSnap(int userid);

// The file of an upload name on disk: the upload name is relative to the
// base directory, like the game directories it names.
bool SV_UploadPath(char *path, int size, const char *upload_name);
