// Qt's own thread join (QThread::wait) runs on futex locks the race detector
// cannot see, so the end of a QThread looks unordered against the deletion
// of the QThread's internal wait condition. Only that Qt-internal pair is
// silenced; our own members are ordered by our own locks. The same holds
// for Qt's posted-event queue: an event the memory thread posted is freed by
// the receiver's destruction or by its delivery, under Qt's own (unseen)
// lock, and a queued connection's argument types, filled in by the emitting
// thread, are freed with the connection. A queued signal's arguments are
// copied by the emitting thread (QMetaType::create) and reach the receiving
// slot through that same queue, so the slot's read looks unordered too.
// Memory Qt's own code moves or frees in its event queue is not reported at
// all. Of the argument copies only the link thread's state (the one queued
// argument of ours that crosses threads) is silenced, and only where Qt's
// copy of it is the racing access itself: a race in the copy of any other
// type of ours is still reported, as is a race further down a copy.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:QWaitCondition::~QWaitCondition\n"
           "race:QCoreApplication::removePostedEvents\n"
           "race:QCoreApplicationPrivate::sendPostedEvents\n"
           "race:QObjectPrivate::Connection::~Connection\n"
           "race_top:QtMetaTypePrivate::QMetaTypeFunctionHelper<Quil::ScpDevice::State, true>::Construct\n"
           "called_from_lib:libQt5Core.so.5\n";
}
