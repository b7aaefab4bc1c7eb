#pragma once
// Every dispatch primitive in one include: the main loop (virtual or real clock), serial and concurrent queues
// over one bounded worker pool, repeating timers, groups and the task pool that runs actions. No module starts
// raw threads.
#include "core/BackgroundWork.h"
#include "core/ConcurrentQueue.h"
#include "core/DispatchGroup.h"
#include "core/DispatchQueue.h"
#include "core/Executor.h"
#include "core/GroupedExecutor.h"
#include "core/MainLoop.h"
#include "core/RepeatingTimer.h"
#include "core/SerialQueue.h"
#include "core/TaskFailure.h"
#include "core/TaskPool.h"
