/* The module zorveka._core: its types and the one slot lock. */
#include "core.h"

PyObject* zk_array_type;

/* Gives a Python subclass of Library or File its own descriptors of the C
 * methods. The interpreter calls a C method fastest when the object is of
 * the exact type that the method's descriptor names (3.11's specialised
 * calls check just that), and zorveka.Library and zorveka.File are
 * subclasses. */
static PyObject* adopt_methods(PyObject* Py_UNUSED(module), PyObject* cls) {
  PyMethodDef* methods = NULL;
  if (PyType_Check(cls) && PyType_IsSubtype((PyTypeObject*)cls, &ZkFileType))
    methods = zk_file_methods;
  else if (PyType_Check(cls) && PyType_IsSubtype((PyTypeObject*)cls, &ZkLibraryType))
    methods = zk_library_methods;
  if (methods == NULL) {
    PyErr_SetString(PyExc_TypeError, "adopt_methods needs a subclass of Library or File");
    return NULL;
  }
  for (PyMethodDef* method = methods; method->ml_name != NULL; method++) {
    PyObject* descriptor = PyDescr_NewMethod((PyTypeObject*)cls, method);
    if (descriptor == NULL) return NULL;
    int failed = PyObject_SetAttrString(cls, method->ml_name, descriptor);
    Py_DECREF(descriptor);
    if (failed) return NULL;
  }
  Py_RETURN_NONE;
}

static PyMethodDef core_functions[] = {
    {"adopt_methods", adopt_methods, METH_O,
     "adopt_methods(cls): File's C methods as cls's own, for the interpreter's fastest calls."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef core_module = {
    PyModuleDef_HEAD_INIT,
    .m_name = "zorveka._core",
    .m_doc = "The compiled core of the ZORVEKA binding; use the zorveka package instead.",
    .m_size = -1,
    .m_methods = core_functions,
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
