# cmake -DNM=... -DFILES="A;B;..." [-DREDIRECTS=DIR] -P CheckTime64.cmake
# Fails when an object in FILES (archives or objects of a 32-bit build) calls
# a C library function by the name that takes a 32-bit time_t or file
# offset: glibc gives each such function a second name (time becomes
# __time64, stat __stat64_time64, open open64) that code built with
# _TIME_BITS=64 and _FILE_OFFSET_BITS=64 calls instead (Time64.cmake). The
# names are those glibc's headers redirect. With musl, whose headers are in
# DIR, they are those its headers redirect (with __REDIR) instead: musl's
# time_t is 64 bits wide whatever the flags, as are its file offsets, but
# code compiled against an older musl's headers calls the 32-bit names.
# Fails as well when no object calls a 64-bit time function at all, which
# would mean this looked at nothing that tells.
cmake_minimum_required(VERSION 3.18)
set(narrow
  adjtime adjtimex aio_cancel aio_error aio_fsync aio_read aio_return aio_suspend
  aio_write clock_adjtime clock_getres clock_gettime clock_nanosleep clock_settime
  cnd_timedwait creat ctime ctime_r difftime epoll_pwait2 fcntl fcntl64 fstat fstat64
  fstatat fstatat64 fts64_children fts64_close fts64_open fts64_read fts64_set
  fts_children fts_close fts_open fts_read fts_set ftw ftw64 futimens futimes
  futimesat gai_suspend getitimer getrlimit getrusage getsockopt gettimeofday glob
  glob64 globfree globfree64 gmtime gmtime_r ioctl lio_listio localtime localtime_r
  lockf lstat lstat64 lutimes mktime mq_timedreceive mq_timedsend msgctl mtx_timedlock
  nanosleep nftw nftw64 ntp_adjtime ntp_gettime ntp_gettimex open openat posix_fadvise
  posix_fallocate ppoll prctl pselect pthread_clockjoin_np pthread_cond_clockwait
  pthread_cond_timedwait pthread_mutex_clocklock pthread_mutex_timedlock
  pthread_rwlock_clockrdlock pthread_rwlock_clockwrlock pthread_rwlock_timedrdlock
  pthread_rwlock_timedwrlock pthread_timedjoin_np recvmmsg recvmsg
  sched_rr_get_interval select sem_clockwait sem_timedwait semctl semtimedop sendmmsg
  sendmsg setitimer setrlimit setsockopt settimeofday shmctl sigtimedwait stat stat64
  thrd_sleep time timegm timelocal timer_gettime timer_settime timerfd_gettime
  timerfd_settime timespec_get timespec_getres utime utimensat utimes wait3 wait4)
if(REDIRECTS)
  file(GLOB_RECURSE headers ${REDIRECTS}/*.h)
  set(narrow "")
  foreach(header ${headers})
    file(STRINGS ${header} lines REGEX "__REDIR\\(")
    foreach(line ${lines})
      if(line MATCHES "__REDIR\\(([A-Za-z0-9_]+),")
        list(APPEND narrow ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  if(NOT narrow)
    message(FATAL_ERROR "no header in ${REDIRECTS} redirects a name")
  endif()
endif()
set(calls_time64 FALSE)
foreach(file ${FILES})
  execute_process(COMMAND ${NM} -u -A ${file} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} -u ${file} failed")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line ${lines})
    if(NOT line MATCHES "^(.*): +U ([A-Za-z0-9_]+)$")
      continue()
    endif()
    set(where ${CMAKE_MATCH_1})
    set(symbol ${CMAKE_MATCH_2})
    if(symbol IN_LIST narrow)
      message(FATAL_ERROR "${where} calls ${symbol}, which takes a 32-bit time_t or file offset")
    endif()
    if(symbol MATCHES "^__(time64|clock_gettime64)$")
      set(calls_time64 TRUE)
    endif()
  endforeach()
endforeach()
if(NOT calls_time64)
  message(FATAL_ERROR "nothing in ${FILES} calls __time64 or __clock_gettime64")
endif()
message(STATUS "every object keeps time and file offsets in 64 bits")
