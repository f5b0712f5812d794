/* The module zorveka._core: its types and the one slot lock. */
#include "core.h"

PyObject* zk_array_type;

static struct PyModuleDef core_module = {
    PyModuleDef_HEAD_INIT,
    .m_name = "zorveka._core",
    .m_doc = "The compiled core of the ZORVEKA binding; use the zorveka package instead.",
    .m_size = -1,
};

static int add_type(PyObject* module, PyTypeObject* type, const char* name) {
  if (PyType_Ready(type) < 0) return -1;
  Py_INCREF(type);
  if (PyModule_AddObject(module, name, (PyObject*)type) < 0) {
    Py_DECREF(type);
    return -1;
  }
  return 0;
}

PyMODINIT_FUNC PyInit__core(void) {
  PyObject* module = PyModule_Create(&core_module);
  if (module == NULL) return NULL;
  if (zk_array_type == NULL) {
    PyObject* array_module = PyImport_ImportModule("array");
    if (array_module == NULL) goto error;
    zk_array_type = PyObject_GetAttrString(array_module, "array");
    Py_DECREF(array_module);
    if (zk_array_type == NULL) goto error;
  }
  if (add_type(module, &ZkLibraryType, "Library") < 0 || add_type(module, &ZkFileType, "File") < 0 ||
      add_type(module, &ZkSlotLockType, "SlotLock") < 0)
    goto error;
  PyObject* lock = zk_slot_lock_new();
  if (lock == NULL || PyModule_AddObject(module, "slot_lock", lock) < 0) {
    Py_XDECREF(lock);
    goto error;
  }
  return module;
error:
  Py_DECREF(module);
  return NULL;
}
