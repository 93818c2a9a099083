// The library's diagnostic lines: one place that prints them all, to standard output (the
// default), to standard error, or nowhere, as VANTRA_LOG says.
#ifndef VANTRA_UTILS_LOG_H
#define VANTRA_UTILS_LOG_H

enum class log_sink { standard_output, standard_error, quiet };

// The sink VANTRA_LOG names: "quiet", "stderr"; unset or anything else, standard output.
log_sink log_sink_from_environment();

// printf to the calling thread's sink: the one a context set for its call, otherwise the
// one VANTRA_LOG names.
int log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sets the calling thread's sink for one scope (a context's creation or one of its calls)
// and puts the previous one back.
class scoped_log_sink {
 public:
  explicit scoped_log_sink(log_sink sink);
  ~scoped_log_sink();
  scoped_log_sink(const scoped_log_sink&) = delete;
  scoped_log_sink& operator=(const scoped_log_sink&) = delete;

 private:
  int previous_;
};

#endif  // VANTRA_UTILS_LOG_H
