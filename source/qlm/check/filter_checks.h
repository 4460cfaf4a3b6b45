#ifndef QLM_CHECK_FILTER_CHECKS_H
#define QLM_CHECK_FILTER_CHECKS_H

// The request-building classes of the filter and the query object, checked
// in the program's own memory: nothing is sent, and only the classes that
// take field definitions need the table "user" of "test" open.
//
// Threads: the runner's thread only.

namespace qlm {
namespace check {

// 23 query texts and member-built queries printed back by queryBase.
void checkQueryBase();

}  // namespace check
}  // namespace qlm

#endif
