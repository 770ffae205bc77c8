/*
 * Fills the text in place from the resource backend's string table.
 */
#include "platform/CString.h"
#include "platform/ResourceOps.h"
#include "platform/Services.h"

BOOL CString::LoadString(UINT id) {
    return platform::resources().loadString(id, m_text) ? TRUE : FALSE;
}
